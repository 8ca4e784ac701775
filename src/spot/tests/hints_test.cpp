// Identity and transfer hints from two venues' coin lists.
#include "spot/hints.hpp"

#include <gtest/gtest.h>

namespace qv::spot {
namespace {

using venues::CoinNetworks;

CoinNetworks list(std::string coin, std::vector<venues::CoinNetwork> nets) {
  CoinNetworks out;
  for (auto& n : nets) venues::add_network(out, coin, n.network, n.contract, n.deposit, n.withdraw);
  return out;
}

TEST(Hints, IdentityAndTransferTable) {
  const std::string a = "0xAbCdEf0000000000000000000000000000000001";
  const std::string b = "0x00000000000000000000000000000000000000bb";
  struct Case {
    std::string name;
    std::optional<CoinNetworks> buy, sell;
    std::string identity, transfer;
  };
  const std::vector<Case> cases{
      {"same contract, EVM case differs, names differ", list("X", {{"ERC20", a, true, true}}),
       list("X", {{"Ethereum", "0xabcdef0000000000000000000000000000000001", true, true}}), "match", "open"},
      {"native coin on its chain", list("BTC", {{"BTC", "", true, true}}), list("BTC", {{"Bitcoin", "", true, true}}),
       "match", "open"},
      {"different tokens under one ticker", list("X", {{"ETH", a, true, true}}), list("X", {{"ERC20", b, true, true}}),
       "mismatch", "open"},
      {"same address on another chain name is not a mismatch",
       list("X", {{"ETH", a, true, true}, {"BSC", b, true, true}}), list("X", {{"ETH", b, true, true}}), "unknown",
       "open"},
      {"no network in common", list("X", {{"TRC20", "T1", true, true}}), list("X", {{"SOL", "S1", true, true}}),
       "unknown", "unknown"},
      {"one venue publishes nothing", list("X", {{"ETH", a, true, true}}), std::nullopt, "unknown", "unknown"},
      {"the coin is missing from one list", list("X", {{"ETH", a, true, true}}), list("Y", {{"ETH", a, true, true}}),
       "unknown", "unknown"},
      {"withdrawal closed at the buy venue", list("X", {{"ETH", a, true, false}}), list("X", {{"ETH", a, true, true}}),
       "match", "closed"},
      {"deposit closed at the sell venue, open elsewhere",
       list("X", {{"ETH", a, true, true}, {"BEP20", a, true, true}}),
       list("X", {{"ERC20", a, false, true}, {"BSC", a, true, true}}), "match", "open"},
      {"deposit closed on every shared network", list("X", {{"ETH", a, true, true}}),
       list("X", {{"ETH", a, false, true}}), "match", "closed"},
  };
  for (const auto& c : cases) {
    const std::string base = c.buy && c.buy->count("BTC") ? "BTC" : "X";
    const Hints h = hints_for(base,
                              c.buy ? &*c.buy : nullptr, "Bybit", c.sell ? &*c.sell : nullptr, "Gate");
    EXPECT_EQ(h.identity, c.identity) << c.name;
    EXPECT_EQ(h.transfer, c.transfer) << c.name;
  }
}

TEST(Hints, ReasonsNameTheSideAndTheNetwork) {
  const auto buy = list("X", {{"ERC20", "0x01", true, false}});
  const auto sell = list("X", {{"ETH", "0x02", false, true}});
  const Hints h = hints_for("X", &buy, "KuCoin", &sell, "Gate");
  EXPECT_EQ(h.identity, "mismatch");
  EXPECT_EQ(h.transfer, "closed");
  EXPECT_EQ(h.reason,
            "Разные токены под одним тикером: адреса контракта в сети ETH у KuCoin и Gate не совпадают. Спред, "
            "скорее всего, ненастоящий. KuCoin: вывод закрыт (ETH); Gate: ввод закрыт (ETH).");
  EXPECT_EQ(h.to_json().dump(),
            Json({{"identity", "mismatch"},
                  {"transfer", "closed"},
                  {"reason", h.reason},
                  {"networks", Json::array({Json{{"network", "ETH"},
                                                 {"same_contract", false},
                                                 {"buy_withdraw", false},
                                                 {"sell_deposit", false}}})}})
                .dump());
}

TEST(Hints, NetworkNames) {
  for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"ERC20", "ETH"}, {"Ethereum", "ETH"}, {"BEP20(BSC)", "BSC"}, {"BNB Smart Chain", "BSC"},
           {"TRC20", "TRX"}, {"Arbitrum One", "ARBITRUM"}, {"Solana", "SOL"}, {"KCC", "KCC"}, {"btc-segwit", "BTCSEGWIT"}})
    EXPECT_EQ(venues::normalize_network(from), to) << from;
}

}  // namespace
}  // namespace qv::spot
