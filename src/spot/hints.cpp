#include "spot/hints.hpp"

#include <map>
#include <set>

namespace qv::spot {

Json Hints::to_json() const {
  Json list = Json::array();
  for (const NetworkHint& n : networks)
    list.push_back(Json{{"network", n.network},
                        {"same_contract", n.same_contract},
                        {"buy_withdraw", n.buy_withdraw},
                        {"sell_deposit", n.sell_deposit}});
  return Json{{"identity", identity}, {"transfer", transfer}, {"reason", reason}, {"networks", std::move(list)}};
}

namespace {

// A venue's networks of one coin by name; a network listed twice keeps its
// first row's contract and is open when any of its rows is.
std::map<std::string, venues::CoinNetwork> by_network(const std::vector<venues::CoinNetwork>& rows) {
  std::map<std::string, venues::CoinNetwork> out;
  for (const venues::CoinNetwork& row : rows) {
    auto [it, fresh] = out.try_emplace(row.network, row);
    if (!fresh) {
      it->second.deposit = it->second.deposit || row.deposit;
      it->second.withdraw = it->second.withdraw || row.withdraw;
    }
  }
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

}  // namespace

Hints hints_for(std::string_view base, const venues::CoinNetworks* buy, std::string_view buy_name,
                const venues::CoinNetworks* sell, std::string_view sell_name) {
  Hints h;
  if (buy == nullptr || sell == nullptr) return h;
  const auto b = buy->find(std::string(base));
  const auto s = sell->find(std::string(base));
  if (b == buy->end() || s == sell->end()) return h;
  const auto buy_nets = by_network(b->second);
  const auto sell_nets = by_network(s->second);

  std::set<std::string> buy_addresses, sell_addresses;
  for (const auto& [name, n] : buy_nets)
    if (!n.contract.empty()) buy_addresses.insert(n.contract);
  for (const auto& [name, n] : sell_nets)
    if (!n.contract.empty()) sell_addresses.insert(n.contract);
  bool shared_address = false;
  for (const auto& a : buy_addresses) shared_address = shared_address || sell_addresses.count(a) > 0;

  bool same = false, differing = false, open = false;
  std::vector<std::string> differ_on, withdraw_closed, deposit_closed;
  for (const auto& [name, bn] : buy_nets) {
    const auto it = sell_nets.find(name);
    if (it == sell_nets.end()) continue;
    const venues::CoinNetwork& sn = it->second;
    NetworkHint n{name, bn.contract == sn.contract, bn.withdraw, sn.deposit};
    if (n.same_contract) {
      same = true;  // the same token contract, or the chain's native coin on both
    } else if (!bn.contract.empty() && !sn.contract.empty()) {
      differing = true;
      differ_on.push_back(name);
    }
    if (n.buy_withdraw && n.sell_deposit) open = true;
    if (!n.buy_withdraw) withdraw_closed.push_back(name);
    if (!n.sell_deposit) deposit_closed.push_back(name);
    h.networks.push_back(std::move(n));
  }
  if (h.networks.empty()) return h;  // no network in common: nothing to compare

  if (same) {
    h.identity = "match";
  } else if (differing && !shared_address) {
    h.identity = "mismatch";
    h.reason = "Разные токены под одним тикером: адреса контракта в сети " + join(differ_on) + " у " +
               std::string(buy_name) + " и " + std::string(sell_name) + " не совпадают. Спред, скорее всего, ненастоящий.";
  }
  if (open) {
    h.transfer = "open";
  } else {
    h.transfer = "closed";
    std::vector<std::string> why;
    if (!withdraw_closed.empty()) why.push_back(std::string(buy_name) + ": вывод закрыт (" + join(withdraw_closed) + ")");
    if (!deposit_closed.empty()) why.push_back(std::string(sell_name) + ": ввод закрыт (" + join(deposit_closed) + ")");
    std::string text;
    for (const auto& part : why) text += (text.empty() ? "" : "; ") + part;
    text += ".";
    h.reason = h.reason.empty() ? text : h.reason + " " + text;
  }
  return h;
}

Hints one_venue_hints(std::string_view base, const venues::CoinNetworks* coins, std::string_view name) {
  Hints h = hints_for(base, coins, name, coins, name);
  h.identity = "unknown";
  return h;
}

}  // namespace qv::spot
