#include "venues/coins.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>
#include <utility>

namespace qv::venues {

std::string normalize_network(std::string_view name) {
  std::string key;
  for (unsigned char c : name)
    if (std::isalnum(c)) key += static_cast<char>(std::toupper(c));
  // Names seen for the same chain across the venues' lists.
  static const std::array<std::pair<std::string_view, std::string_view>, 26> aliases{{
      {"ERC20", "ETH"},        {"ETHEREUM", "ETH"},     {"ETHERC20", "ETH"},     {"TRC20", "TRX"},
      {"TRON", "TRX"},         {"TRXTRC20", "TRX"},     {"BEP20", "BSC"},        {"BNBSMARTCHAIN", "BSC"},
      {"BEP20BSC", "BSC"},     {"BSCBEP20", "BSC"},     {"BNBSMARTCHAINBEP20", "BSC"},
      {"SOLANA", "SOL"},       {"SPL", "SOL"},          {"ARBITRUMONE", "ARBITRUM"},
      {"ARBI", "ARBITRUM"},    {"ARB", "ARBITRUM"},     {"ARBEVM", "ARBITRUM"},  {"OP", "OPTIMISM"},
      {"OPETH", "OPTIMISM"},   {"MATIC", "POLYGON"},    {"POLYGONPOS", "POLYGON"}, {"AVAXCCHAIN", "AVAXC"},
      {"CCHAIN", "AVAXC"},     {"BTCBITCOIN", "BTC"},   {"BITCOIN", "BTC"},      {"BASEEVM", "BASE"},
  }};
  for (const auto& [from, to] : aliases)
    if (key == from) return std::string(to);
  return key;
}

std::string normalize_contract(std::string_view address) {
  while (!address.empty() && std::isspace(static_cast<unsigned char>(address.front()))) address.remove_prefix(1);
  while (!address.empty() && std::isspace(static_cast<unsigned char>(address.back()))) address.remove_suffix(1);
  std::string out(address);
  if (out.size() > 2 && out[0] == '0' && (out[1] == 'x' || out[1] == 'X'))
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool coin_flag(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) {
    const auto n = value.get<long long>();
    if (n == 0 || n == 1) return n == 1;
  }
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
  }
  throw std::runtime_error("not a switch");
}

CoinNetworks CoinDialect::read(const Get& get) const {
  const Json body = get(path, {});
  CoinNetworks out;
  for (const Json& row : array_at(venue, rows_key ? body.at(rows_key) : body, rows_key ? rows_key : "body")) {
    try {
      const Json& chains = row.at("chains");
      if (!chains.is_array()) continue;
      for (const Json& entry : chains) {
        if (std::optional<ChainEntry> e = chain(row, entry))
          add_network(out, std::move(e->coin), e->network, e->contract, e->deposit, e->withdraw);
      }
    } catch (const std::exception&) {
      // a row that does not read adds nothing more
    }
  }
  return out;
}

std::string text_or_empty(const Json& chain, const char* key) {
  const auto it = chain.find(key);
  return it != chain.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void add_network(CoinNetworks& out, std::string coin, std::string_view network, std::string_view contract,
                 bool deposit, bool withdraw) {
  std::transform(coin.begin(), coin.end(), coin.begin(), [](unsigned char c) { return std::toupper(c); });
  std::string name = normalize_network(network);
  if (coin.empty() || name.empty()) return;
  out[coin].push_back(CoinNetwork{std::move(name), normalize_contract(contract), deposit, withdraw});
}

}  // namespace qv::venues
