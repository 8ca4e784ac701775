// The coin lists of kucoin, gate and bitget (networks, contract addresses and
// deposit and withdrawal switches) in each venue's own shape, from the
// synthetic market. Every token sits on one EVM network with the same
// contract on every venue (written in different letter cases), except:
//   NEIRO  two different tokens under one ticker (kucoin's and gate's
//          contracts differ): the fake spread the hints must catch;
//   LINK   withdrawals closed on kucoin, where it is 2 % cheaper;
//   BTC    a native coin (no contract) on its own chain.
#include <cstdint>
#include <string>

#include "venue-sim/formats.hpp"

namespace qv::sim {

namespace {

std::string address(std::string_view seed) {
  std::uint64_t h = 1469598103934665603ull;
  std::string out = "0x";
  for (int round = 0; out.size() < 42; ++round) {
    for (char c : seed) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    h = (h ^ static_cast<std::uint64_t>(round)) * 1099511628211ull;
    static const char* hex = "0123456789abcdef";
    for (int i = 0; i < 16 && out.size() < 42; ++i) out += hex[(h >> (4 * i)) & 15];
  }
  return out;
}

std::string upper_hex(std::string a) {
  for (std::size_t i = 2; i < a.size(); ++i)
    if (a[i] >= 'a' && a[i] <= 'f' && i % 2 == 0) a[i] = static_cast<char>(a[i] - 'a' + 'A');
  return a;
}

struct Net {
  std::string chain;  // the venue's own name of the network
  std::string contract;
  bool deposit = true;
  bool withdraw = true;
};

Net network_of(std::string_view venue, const Coin& c) {
  if (c.base == "BTC") return {"BTC", ""};
  const std::string evm = venue == "gate" ? "ETH" : "ERC20";  // the same chain, named two ways
  if (c.base == "ETH") return {evm, ""};
  std::string contract = address(c.base == "NEIRO" ? c.base + std::string(venue) : c.base);
  if (venue == "gate") contract = upper_hex(contract);
  Net n{evm, contract};
  if (c.base == "LINK" && venue == "kucoin") n.withdraw = false;
  return n;
}

}  // namespace

Json coin_list(const Market& m, std::string_view venue) {
  Json rows = Json::array();
  each_listed(m, venue, [&](const Coin& c, std::size_t) {
    const Net n = network_of(venue, c);
    if (venue == "kucoin") {
      rows.push_back(Json{{"currency", c.base},
                          {"name", c.base},
                          {"fullName", c.base},
                          {"precision", 8},
                          {"confirms", nullptr},
                          {"contractAddress", nullptr},
                          {"isMarginEnabled", false},
                          {"isDebitEnabled", false},
                          {"chains", Json::array({Json{{"chainName", n.chain},
                                                       {"withdrawalMinSize", "1"},
                                                       {"depositMinSize", nullptr},
                                                       {"withdrawalMinFee", "0.5"},
                                                       {"isWithdrawEnabled", n.withdraw},
                                                       {"isDepositEnabled", n.deposit},
                                                       {"confirms", 12},
                                                       {"preConfirms", 12},
                                                       {"contractAddress", n.contract},
                                                       {"chainId", n.chain == "BTC" ? "btc" : "eth"}}})}});
    } else if (venue == "gate") {
      rows.push_back(Json{{"currency", c.base},
                          {"name", c.base},
                          {"delisted", false},
                          {"withdraw_disabled", false},
                          {"withdraw_delayed", false},
                          {"deposit_disabled", false},
                          {"trade_disabled", false},
                          {"chain", n.chain},
                          {"chains", Json::array({Json{{"name", n.chain},
                                                       {"addr", n.contract},
                                                       {"withdraw_disabled", !n.withdraw},
                                                       {"withdraw_delayed", false},
                                                       {"deposit_disabled", !n.deposit}}})}});
    } else {
      rows.push_back(Json{{"coinId", "1"},
                          {"coin", c.base},
                          {"transfer", "true"},
                          {"chains", Json::array({Json{{"chain", n.chain},
                                                       {"needTag", "false"},
                                                       {"withdrawable", n.withdraw ? "true" : "false"},
                                                       {"rechargeable", n.deposit ? "true" : "false"},
                                                       {"withdrawFee", "0.5"},
                                                       {"extraWithdrawFee", "0"},
                                                       {"depositConfirm", "12"},
                                                       {"withdrawConfirm", "12"},
                                                       {"minDepositAmount", "1"},
                                                       {"minWithdrawAmount", "1"},
                                                       {"browserUrl", "https://etherscan.io/tx/"},
                                                       {"contractAddress", n.contract}}})}});
    }
  });
  if (venue == "gate") return rows;
  if (venue == "kucoin") return Json{{"code", "200000"}, {"data", std::move(rows)}};
  return Json{{"code", "00000"}, {"msg", "success"}, {"requestTime", 1700000000000LL}, {"data", std::move(rows)}};
}

}  // namespace qv::sim
