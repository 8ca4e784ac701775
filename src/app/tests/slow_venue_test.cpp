// One venue far slower than the quotes' freshness window must not empty a
// scan: it fails that scan alone, with a message naming the delay, and the
// other venues are ranked while their quotes are fresh.
#include <gtest/gtest.h>

#include <chrono>

#include "app/application.hpp"
#include "app/tests/route_support.hpp"
#include "futures/scanner.hpp"
#include "spot/scanner.hpp"
#include "venue-sim/sim.hpp"
#include "venues/registry.hpp"

namespace qv::app {
namespace {

using namespace std::chrono_literals;
using qv::test::Answer;
using qv::test::call;

class SlowVenue : public qv::test::SimulatedVenues {
 protected:
  void SetUp() override { app = std::make_unique<Application>(dir / "demo.sqlite3", true, Dependencies{}); }
  void TearDown() override { app.reset(); }
  std::unique_ptr<Application> app;
};

TEST_F(SlowVenue, SpotScanRanksTheOthersAndNamesTheSlowOne) {
  Json all = Json::array();
  for (auto key : venues::EXCHANGES) all.push_back(std::string(key));
  ASSERT_EQ(call(*app, "POST", "/api/spot/config", {{"enabled_exchanges", all}, {"min_spread_pct", "0"}}).status, 200);
  // Catalogues cached first, as in daily use; then BingX's tickers hang.
  ASSERT_EQ(call(*app, "POST", "/api/spot/scan", Json::object()).status, 200);
  simulator.set_fault("bingx", "tickers", sim::Fault{"slow", 15000, -1});
  app->spot->set_ticker_wait(2s);

  const auto started = std::chrono::steady_clock::now();
  Answer scan = call(*app, "POST", "/api/spot/scan", Json::object());
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(scan.status, 200) << scan.raw;
  EXPECT_LT(took, 9s);
  EXPECT_EQ(scan.body["error"], "");
  EXPECT_GT(scan.body["rows"].size(), 5u);
  EXPECT_EQ(scan.body["exchanges"]["bingx"]["ok"], false);
  EXPECT_EQ(scan.body["exchanges"]["bingx"]["error"],
            "Биржа не прислала котировки за 2 с: в этом сканировании она пропущена, остальные биржи сравнены без неё.");
  for (const Json& row : scan.body["rows"]) {
    EXPECT_NE(row["buy"], "bingx");
    EXPECT_NE(row["sell"], "bingx");
  }
  simulator.clear_faults();
}

TEST_F(SlowVenue, FuturesScanSkipsTheSlowVenueInTime) {
  simulator.set_fault("okx", "perp-tickers", sim::Fault{"slow", 30000, -1});
  // Waits well above a sanitizer build's request time on two overloaded cores
  // (3 s once proved too short there), far below the slow venue's 30 s.
  app->futures->set_waits(6000ms, 12s);
  const auto started = std::chrono::steady_clock::now();
  Answer scan = call(*app, "POST", "/api/futures/scan", {{"symbols", {"BTCUSDT", "ETHUSDT", "SOLUSDT"}}});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(scan.status, 200) << scan.raw;
  EXPECT_LT(took, 25s);  // the slow venue alone would take 30 s
  bool named = false;
  for (const auto& [key, text] : scan.body["errors"].items())
    if (key.rfind("okx", 0) == 0 && text == "Биржа не ответила за 6 с: в этом сканировании она пропущена.") named = true;
  EXPECT_TRUE(named) << scan.body["errors"].dump();
  std::size_t others = 0;
  for (const Json& quote : scan.body["quotes"]) others += quote["exchange"] != "okx";
  EXPECT_EQ(others, 6u);
  EXPECT_FALSE(scan.body["routes"].empty());
  simulator.clear_faults();
}

}  // namespace
}  // namespace qv::app
