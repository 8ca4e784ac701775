// A whole spot scan of the simulator's nine venues through the HTTP routes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/application.hpp"
#include "app/frame.hpp"
#include "app/tests/route_support.hpp"
#include "support/sim_hosts.hpp"
#include "support/testsupport.hpp"
#include "venue-sim/sim.hpp"
#include "venues/registry.hpp"

namespace qv::app {
namespace {

using qv::test::Answer;
using qv::test::call;

std::size_t lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(SpotRoutes, NineVenueScanOfTheSimulatorWithOneFailingVenue) {
  sim::Simulator simulator;
  qv::test::SimHosts hosts(simulator);
  simulator.set_fault("kraken", "tickers", sim::Fault{"500", 0, -1});
  qv::test::TempDir dir;
  {
    Application app(dir / "demo.sqlite3", true, {});

    Json all = Json::array();
    for (auto key : venues::EXCHANGES) all.push_back(std::string(key));
    Answer config = call(app, "POST", "/api/spot/config", {{"enabled_exchanges", all}, {"min_spread_pct", "0"}});
    ASSERT_EQ(config.status, 200) << config.raw;
    EXPECT_EQ(config.body["config"]["enabled_exchanges"], all);
    EXPECT_EQ(call(app, "POST", "/api/spot/config", {{"budget", "5"}}).body["error"],
              "budget: допустимо от 10 до 100000.");
    EXPECT_EQ(call(app, "POST", "/api/spot/explode", Json::object()).status, 404);

    Answer scan = call(app, "POST", "/api/spot/scan", Json::object());
    ASSERT_EQ(scan.status, 200) << scan.raw;
    const Json& snap = scan.body;
    EXPECT_EQ(snap["error"], "");
    const Json& rows = snap["rows"];
    ASSERT_GT(rows.size(), 5u);
    // The five best are re-priced; Binance and MEXC books carry no venue time
    // (as documented) and are therefore never priced.
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::string status = rows[r]["status"];
      const bool binance = rows[r]["buy"] == "binance" || rows[r]["sell"] == "binance" || rows[r]["buy"] == "mexc" ||
                           rows[r]["sell"] == "mexc";
      if (r >= 5) {
        EXPECT_EQ(status, "preliminary") << r;
      } else if (binance) {
        EXPECT_EQ(rows[r]["depth_error"], "Нет свежего времени источника стакана.") << rows[r].dump();
      } else {
        EXPECT_TRUE(status == "depth_positive" || status == "depth_negative") << r << " " << rows[r].dump();
      }
    }
    EXPECT_EQ(snap["exchanges"]["kraken"]["ok"], false);
    EXPECT_EQ(snap["exchanges"]["kraken"]["error"], "Публичный API вернул HTTP 500.");
    for (auto key : venues::EXCHANGES) {
      if (key == "kraken") continue;
      EXPECT_EQ(snap["exchanges"][std::string(key)]["ok"], true) << key;
    }

    Answer csv = call(app, "GET", "/api/spot/history.csv");
    ASSERT_EQ(csv.status, 200);
    EXPECT_EQ(lines(csv.raw), rows.size() + 1);

    // The next scan continues the candidates and adds its own lines.
    Answer again = call(app, "POST", "/api/spot/scan", Json::object());
    ASSERT_EQ(again.status, 200) << again.raw;
    std::set<std::string> first;
    for (const auto& row : rows) first.insert(row["id"].get<std::string>());
    int continued = 0;
    for (const auto& row : again.body["rows"]) {
      const bool seen = first.count(row["id"].get<std::string>()) > 0;
      EXPECT_EQ(row["samples"], seen ? 2 : 1) << row["id"];
      continued += seen;
    }
    EXPECT_GT(continued, 0);
    EXPECT_EQ(lines(call(app, "GET", "/api/spot/history.csv").raw), rows.size() + again.body["rows"].size() + 1);
    EXPECT_EQ(call(app, "GET", "/api/spot").body["history_count"], rows.size() + again.body["rows"].size());

    Answer probe = call(app, "POST", "/api/spot/probe", {{"exchange", "kraken"}});
    EXPECT_EQ(probe.body["last_probe"]["error"], "Публичный API вернул HTTP 500.");
    EXPECT_TRUE(call(app, "POST", "/api/spot/start", Json::object()).body["enabled"]);
    EXPECT_FALSE(call(app, "POST", "/api/spot/stop", Json::object()).body["enabled"]);
  }
}

}  // namespace
}  // namespace qv::app
