// Books of a venue paced at 1.05 s (BingX) are priced while both legs are
// fresh: each row's two books are fetched close together as the paced venue's
// slot comes, and the wait for that slot is not counted as book latency.
#include <gtest/gtest.h>

#include "app/application.hpp"
#include "app/tests/route_support.hpp"
#include "support/sim_hosts.hpp"
#include "support/testsupport.hpp"
#include "venue-sim/sim.hpp"

namespace qv::app {
namespace {

using qv::test::Answer;
using qv::test::call;

TEST(PacedBooks, TopRowsWithBingxLegsArePriced) {
  sim::Simulator simulator;
  qv::test::SimHosts hosts(simulator);
  qv::test::TempDir dir;
  {
    Application app(dir / "demo.sqlite3", true, Dependencies{});
    ASSERT_EQ(call(app, "POST", "/api/spot/config",
                   {{"enabled_exchanges", {"bybit", "okx", "bingx"}}, {"min_spread_pct", "0"}})
                  .status,
              200);
    // The catalogues first, as in daily use.
    ASSERT_EQ(call(app, "POST", "/api/spot/scan", Json::object()).status, 200);
    Answer scan = call(app, "POST", "/api/spot/scan", Json::object());
    ASSERT_EQ(scan.status, 200) << scan.raw;
    const Json& rows = scan.body["rows"];
    ASSERT_GE(rows.size(), 5u);
    int bingx = 0;
    for (std::size_t r = 0; r < 5; ++r) {
      const Json& row = rows[r];
      if (row["buy"] != "bingx" && row["sell"] != "bingx") continue;
      ++bingx;
      EXPECT_TRUE(row["status"] == "depth_positive" || row["status"] == "depth_negative") << row.dump();
    }
    EXPECT_GE(bingx, 3) << "the simulator's top five should lean on BingX here";
  }
}

}  // namespace
}  // namespace qv::app
