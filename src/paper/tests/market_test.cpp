#include "paper/market.hpp"

#include <cmath>

#include "core/decimal.hpp"
#include "paper_support.hpp"

namespace qv::paper {
namespace {

using test::ManualClock;
using test::user_error;

TEST(DemoMarket, StartsAtTheBasePricesWithATwoTickSpread) {
  ManualClock clock(1'700'000'000'000);
  DemoMarket market(clock);
  Json btc = market.fetch("BTCUSDT");
  EXPECT_EQ(btc["mark"], "60000.0");
  EXPECT_EQ(btc["last"], "60000.0");
  EXPECT_EQ(btc["bid"], "59999.9");
  EXPECT_EQ(btc["ask"], "60000.1");
  EXPECT_EQ(btc["time"], 1'700'000'000'000);
  EXPECT_EQ(btc["next_funding"], 1'700'006'400'000);
  EXPECT_EQ(btc["source"], "demo");
  EXPECT_FALSE(btc.contains("index"));
  EXPECT_EQ(btc["instrument"]["min_qty"], "0.001");
  EXPECT_EQ(market.fetch("ETHUSDT")["mark"], "2500.00");
  EXPECT_EQ(market.fetch("SOLUSDT")["mark"], "150.000");
  EXPECT_EQ(user_error([&] { market.fetch("XRPUSDT"); }), "Неподдерживаемая пара.");

  // The settlements it publishes: the latest three 8-hour boundaries up to now.
  EXPECT_EQ(btc["funding_events"], parse_json(R"([{"time": 1699977600000, "rate": "0.0001"},
    {"time": 1699948800000, "rate": "0.0001"}, {"time": 1699920000000, "rate": "0.0001"}])"));
  clock.set(1'700'006'400'000);
  EXPECT_EQ(market.fetch("BTCUSDT")["funding_events"][0]["time"], 1'700'006'400'000);
}

TEST(DemoMarket, FollowsTheSinePathOnTheTickGrid) {
  ManualClock clock(1'700'000'000'000);
  DemoMarket market(clock);
  for (int second : {1, 7, 28, 57, 100, 113, 500}) {
    SCOPED_TRACE(second);
    clock.set(1'700'000'000'000 + second * 1000);
    Json q = market.fetch("SOLUSDT");
    Decimal mark(q["mark"].get<std::string>());
    EXPECT_EQ(Decimal(q["ask"].get<std::string>()) - mark, Decimal("0.001"));
    EXPECT_EQ(mark - Decimal(q["bid"].get<std::string>()), Decimal("0.001"));
    double expected = 150 * (1 + 0.018 * std::sin(second / 18.0));
    EXPECT_NEAR(std::stod(q["mark"].get<std::string>()), expected, 0.0005);
    EXPECT_EQ(mark.exponent(), -3);
  }
}

}  // namespace
}  // namespace qv::paper
