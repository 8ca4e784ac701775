// A spot scan of the simulator with the venues' coin lists: a fake pair under
// one ticker is marked and ranked after every real candidate, a coin whose
// withdrawals are closed says so.
#include <gtest/gtest.h>

#include "app/application.hpp"
#include "app/tests/route_support.hpp"
#include "support/sim_hosts.hpp"
#include "support/testsupport.hpp"
#include "venue-sim/sim.hpp"
#include "venues/registry.hpp"

namespace qv::app {
namespace {

using qv::test::Answer;
using qv::test::call;

TEST(HintsScan, FakePairRankedLastAndClosedTransferShown) {
  sim::Simulator simulator;
  qv::test::SimHosts hosts(simulator);
  qv::test::TempDir dir;
  {
    Application app(dir / "demo.sqlite3", true, Dependencies{});
    Json all = Json::array();
    for (auto key : venues::EXCHANGES) all.push_back(std::string(key));
    ASSERT_EQ(call(app, "POST", "/api/spot/config", {{"enabled_exchanges", all}, {"min_spread_pct", "0"}}).status, 200);
    Answer scan = call(app, "POST", "/api/spot/scan", Json::object());
    ASSERT_EQ(scan.status, 200) << scan.raw;
    const Json& rows = scan.body["rows"];
    ASSERT_FALSE(rows.empty());

    std::optional<std::size_t> fake, last_real;
    bool closed = false, matched = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Json& row = rows[i];
      ASSERT_TRUE(row.contains("hints")) << row.dump();
      const Json& hints = row["hints"];
      EXPECT_EQ(row["identity_verified"], false);  // hints never set the trader's own marks
      if (row["symbol"] == "NEIROUSDT") {
        fake = i;
        EXPECT_EQ(hints["identity"], "mismatch") << row.dump();
        EXPECT_NE(hints["reason"].get<std::string>().find("Разные токены"), std::string::npos);
      } else if (row["anomaly"] == false) {
        last_real = i;
      }
      if (row["symbol"] == "LINKUSDT" && row["buy"] == "kucoin" && (row["sell"] == "gate" || row["sell"] == "bitget")) {
        EXPECT_EQ(hints["transfer"], "closed") << row.dump();
        closed = true;
      }
      if (row["buy"] == "kucoin" && row["sell"] == "gate" && row["symbol"] != "NEIROUSDT") {
        EXPECT_EQ(hints["identity"], "match") << row.dump();  // one contract, written in two letter cases
        matched = true;
      }
      if (row["buy"] == "bybit" || row["sell"] == "bybit") {
        EXPECT_EQ(hints["identity"], "unknown");
      }
    }
    ASSERT_TRUE(fake.has_value()) << "the fake pair is not among the rows";
    ASSERT_TRUE(last_real.has_value());
    EXPECT_GT(*fake, *last_real);  // the widest spread, ranked after every real candidate
    EXPECT_TRUE(matched);
    EXPECT_TRUE(closed) << "no LINK row from kucoin to gate or bitget";
  }
}

// The futures scan's spot legs carry hints (unknown: bybit, binance and okx
// publish no coin list), and the desk's route card of a spot pass shows the
// fake pair's mismatch.
TEST(HintsScan, FuturesSpotLegsAndTheDeskCard) {
  sim::Simulator simulator;
  qv::test::SimHosts hosts(simulator);
  qv::test::TempDir dir;
  {
    Application app(dir / "demo.sqlite3", true, Dependencies{});
    Answer futures = call(app, "POST", "/api/futures/scan", Json::object());
    ASSERT_EQ(futures.status, 200) << futures.raw;
    int spot_legs = 0;
    for (const Json& route : futures.body["routes"]) {
      if (route["kind"] != "spot-futures") continue;
      ++spot_legs;
      EXPECT_EQ(route["hints"]["identity"], "unknown") << route.dump();
      EXPECT_EQ(route["hints"]["transfer"], "unknown") << route.dump();
    }
    EXPECT_GT(spot_legs, 0);

    Json all = Json::array();
    for (auto key : venues::EXCHANGES) all.push_back(std::string(key));
    ASSERT_EQ(call(app, "POST", "/api/spot/config", {{"min_spread_pct", "0"}}).status, 200);
    Answer config = call(app, "POST", "/api/desk/config", {{"mode", "spot"}, {"exchanges", all}});
    ASSERT_EQ(config.status, 200) << config.raw;
    Answer pass = call(app, "POST", "/api/desk/scan", Json::object());
    ASSERT_EQ(pass.status, 200) << pass.raw;
    std::optional<std::string> fake;
    const Answer spot = call(app, "GET", "/api/spot");
    for (const Json& row : spot.body["rows"])
      if (row["symbol"] == "NEIROUSDT")
        fake = "spot:NEIROUSDT:" + row["buy"].get<std::string>() + ":spot:" + row["sell"].get<std::string>() + ":spot";
    ASSERT_TRUE(fake.has_value());
    Answer card = call(app, "POST", "/api/desk/detail", {{"id", *fake}});
    ASSERT_EQ(card.status, 200) << card.raw;
    EXPECT_EQ(card.body["hints"]["identity"], "mismatch") << card.body.dump();
    EXPECT_EQ(card.body["identity_verified"], false);
  }
}

}  // namespace
}  // namespace qv::app
