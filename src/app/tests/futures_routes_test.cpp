// A futures scan of the simulator's three perpetual venues through the HTTP routes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "app/application.hpp"
#include "app/frame.hpp"
#include "app/tests/route_support.hpp"
#include "core/decimal.hpp"
#include "venue-sim/sim.hpp"

namespace qv::app {
namespace {

using qv::test::Answer;
using qv::test::call;

class FuturesRoutes : public qv::test::SimulatedVenues {};

TEST_F(FuturesRoutes, ThreeVenueScanGivesSixPerpetualAndThreeSpotRoutes) {
  Application app(dir / "demo.sqlite3", true, {});
  Answer empty = call(app, "GET", "/api/futures");
  ASSERT_EQ(empty.status, 200) << empty.raw;
  EXPECT_EQ(empty.body["mode"], "public-futures-analytics");
  EXPECT_TRUE(empty.body["last_scan"].is_null());

  Answer scan = call(app, "POST", "/api/futures/scan", {{"symbols", {"BTCUSDT"}}});
  ASSERT_EQ(scan.status, 200) << scan.raw;
  const Json& snap = scan.body;
  EXPECT_TRUE(snap["errors"].empty()) << snap["errors"].dump();
  ASSERT_EQ(snap["quotes"].size(), 3u);
  for (const Json& quote : snap["quotes"]) {
    EXPECT_FALSE(quote.contains("book"));
    EXPECT_EQ(quote["funding_interval_hours"], "8") << quote.dump();
    EXPECT_TRUE(quote["funding_24h_pct"].is_string()) << quote.dump();
    EXPECT_EQ(quote["stale"], false);
  }
  std::map<std::string, int> kinds;
  for (const Json& route : snap["routes"]) {
    const std::string kind = route["kind"];
    ++kinds[kind];
    SCOPED_TRACE(route.dump());
    EXPECT_EQ(route["symbol"], "BTCUSDT");
    // Binance spot books carry no venue time, so that one route cannot be priced.
    if (route["buy"] == "binance:spot") {
      EXPECT_TRUE(route["depth"].is_null());
      EXPECT_EQ(route["error"], "Нет свежего времени источника стакана.");
      EXPECT_FALSE(route.contains("roundtrip_fees_estimate"));
      continue;
    }
    ASSERT_TRUE(route["depth"].is_object());
    EXPECT_EQ(route["error"], "");
    EXPECT_EQ(Decimal(route["roundtrip_fees_estimate"].get<std::string>()),
              Decimal(2) * Decimal(route["depth"]["fees"].get<std::string>()));
    if (kind == "spot-futures") {
      EXPECT_EQ(route["buy"].get<std::string>(), route["sell"].get<std::string>() + ":spot");
    }
  }
  EXPECT_EQ(kinds["futures-futures"], 6);
  EXPECT_EQ(kinds["spot-futures"], 3);

  Answer csv = call(app, "GET", "/api/futures/history.csv");
  ASSERT_EQ(csv.status, 200);
  EXPECT_EQ(std::count(csv.raw.begin(), csv.raw.end(), '\n'), 4);
  EXPECT_EQ(csv.raw.rfind("\xEF\xBB\xBF" "exchange,symbol,market,settle,bid,ask,mark,index,time,funding_rate,", 0), 0u);
  for (const char* venue : {"\r\nbybit,BTCUSDT,linear-perpetual,USDT,", "\r\nbinance,BTCUSDT,", "\r\nokx,BTCUSDT,"})
    EXPECT_NE(csv.raw.find(venue), std::string::npos) << venue;

  // A failing venue leaves its error and no routes; settings outside the lists are refused.
  simulator.set_fault("binance-futures", "premium", sim::Fault{"500", 0, -1});
  Answer failed = call(app, "POST", "/api/futures/scan", Json::object());
  ASSERT_EQ(failed.status, 200) << failed.raw;
  EXPECT_EQ(failed.body["quotes"].size(), 2u);
  EXPECT_EQ(failed.body["errors"]["binance:BTCUSDT"], "Публичный API вернул HTTP 500.");
  std::map<std::string, int> left;
  for (const Json& route : failed.body["routes"]) {
    ++left[route["kind"].get<std::string>()];
    EXPECT_NE(route["sell"], "binance");
  }
  EXPECT_EQ(left["futures-futures"], 2);
  EXPECT_EQ(left["spot-futures"], 2);
  Answer refused = call(app, "POST", "/api/futures/scan", {{"exchanges", {"bybit", "bybit"}}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body["error"], "Проверьте выбранные биржи и пары.");
}

TEST_F(FuturesRoutes, RiskCalculatorAnswersTheWorkedExample) {
  Application app(dir / "demo.sqlite3", true, {});
  Answer risk = call(app, "POST", "/api/futures/risk", {{"entry", 100}, {"stop", 95}, {"risk", 10}});
  ASSERT_EQ(risk.status, 200) << risk.raw;
  EXPECT_EQ(risk.body["qty"], "1.939487975174553917765709853");
  EXPECT_EQ(risk.body["notional"], "193.9487975174553917765709853");
  EXPECT_EQ(risk.body["cost_estimate"], "0.3025601241272304111714507370");
  Answer wrong = call(app, "POST", "/api/futures/risk", {{"entry", 100}, {"stop", 95}, {"risk", 10}, {"side", "short"}});
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.body["error"], "Для Long стоп должен быть ниже входа, для Short — выше.");
}

}  // namespace
}  // namespace qv::app
