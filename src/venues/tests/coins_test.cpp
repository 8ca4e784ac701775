// The three venues' coin lists read from their documented answers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/testsupport.hpp"
#include "venues/coins.hpp"
#include "venues/module.hpp"

namespace qv::venues {
namespace {

Json fixture(const std::string& path) {
  std::ifstream in(std::string(QV_SOURCE_ROOT) + "/tests/data/venue-fixtures/" + path);
  std::stringstream text;
  text << in.rdbuf();
  return parse_json(text.str());
}

CoinNetworks read(std::string_view venue, const std::string& file, std::string* asked = nullptr) {
  const Json body = fixture(file);
  Get get = [&](const std::string& path, const Params&) {
    if (asked) *asked = path;
    return body;
  };
  return venue_module(venue).coins->read(get);
}

TEST(CoinLists, DocumentedAnswersRead) {
  std::string path;
  const CoinNetworks kucoin = read("kucoin", "kucoin/spot-currencies-v3.json", &path);
  EXPECT_EQ(path, "/api/v3/currencies");
  ASSERT_EQ(kucoin.at("BTC").size(), 4u);
  EXPECT_EQ(kucoin.at("BTC")[0].network, "BTC");
  EXPECT_EQ(kucoin.at("BTC")[0].contract, "");
  EXPECT_EQ(kucoin.at("BTC")[2].network, "KCC");
  EXPECT_EQ(kucoin.at("BTC")[2].contract, "0xfa93c12cd345c658bc4644d1d4e1b9615952258c");
  EXPECT_FALSE(kucoin.at("BTC")[3].withdraw);  // BTC-Segwit withdrawals closed
  EXPECT_TRUE(kucoin.at("BTC")[3].deposit);

  const CoinNetworks gate = read("gate", "gate/spot-currencies.json", &path);
  EXPECT_EQ(path, "/api/v4/spot/currencies");
  ASSERT_EQ(gate.at("GT").size(), 2u);
  EXPECT_EQ(gate.at("GT")[1].network, "ETH");
  EXPECT_EQ(gate.at("GT")[1].contract, "0xe66747a101bff2dba3697199dcce5b743b454759");  // EVM case folded
  EXPECT_FALSE(gate.at("GT")[1].deposit);
  EXPECT_TRUE(gate.at("GT")[1].withdraw);

  const CoinNetworks bitget = read("bitget", "bitget/spot-public-coins.json", &path);
  EXPECT_EQ(path, "/api/v2/spot/public/coins");
  ASSERT_EQ(bitget.at("BTC").size(), 1u);
  EXPECT_TRUE(bitget.at("BTC")[0].deposit);
  EXPECT_TRUE(bitget.at("BTC")[0].withdraw);

  for (std::string_view v : {"bybit", "okx", "mexc", "binance", "kraken", "bingx"})
    EXPECT_EQ(venue_module(v).coins, nullptr) << v;
}

TEST(CoinLists, UnreadableRowsAreLeftOut) {
  Json body = fixture("gate/spot-currencies.json");
  body.push_back(Json{{"currency", "BAD"}, {"chains", Json::array({Json{{"name", "ETH"}, {"deposit_disabled", "maybe"}}})}});
  Get get = [&](const std::string&, const Params&) { return body; };
  const CoinNetworks out = venue_module("gate").coins->read(get);
  EXPECT_EQ(out.count("BAD"), 0u);
  EXPECT_EQ(out.count("GT"), 1u);
}

}  // namespace
}  // namespace qv::venues
