// The desk's live watch against the simulator's streams.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/errors.hpp"
#include "desk/desk.hpp"
#include "futures/live_seeds.hpp"
#include "net/https_client.hpp"
#include "spot/public_provider.hpp"
#include "support/sim_hosts.hpp"
#include "support/testsupport.hpp"
#include "support/user_error.hpp"
#include "venue-sim/sim.hpp"
#include "venues/registry.hpp"

namespace qv::desk {
namespace {

using namespace std::chrono_literals;
using qv::test::user_error;

class LiveWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    client = std::make_unique<net::HttpsClient>();
    DeskLinks links;
    links.live_seeds = std::make_shared<futures::AdapterSeeds>(spot::public_providers(*client), futures::Providers{});
    desk = std::make_unique<Desk>(links, dir / "paper-workbench.sqlite3");
    DeskRow row;
    row.kind = "spot";
    row.symbol = "BTCUSDT";
    row.buy = "bybit:spot";
    row.sell = "okx:spot";
    row.id = route;
    row.budget = "100";
    row.buy_fee_bps = "10";
    row.sell_fee_bps = "10";
    row.observed_at = now_ms();
    desk->record({row});
  }
  void TearDown() override { desk.reset(); }

  Json live_row() { return desk->snapshot()["live"]["row"]; }

  sim::Simulator sim;
  qv::test::SimHosts hosts{sim};
  qv::test::TempDir dir;
  std::unique_ptr<net::HttpsClient> client;
  std::unique_ptr<Desk> desk;
  const std::string route = "spot:BTCUSDT:bybit:spot:okx:spot";
};

TEST_F(LiveWatch, WatchShowsTheLiveRowRecordsItAndStops) {
  EXPECT_EQ(user_error([&] { desk->watch("spot:BTCUSDT:bybit:spot:mexc:spot"); }),
            "Связка не найдена. Выполните новый проход.");
  EXPECT_FALSE(desk->watching());

  Json snap = desk->watch(route);
  EXPECT_EQ(snap["live_id"], route);
  EXPECT_EQ(snap["live"]["active"], true);
  for (int i = 0; i < 1'000 && live_row().is_null(); ++i) std::this_thread::sleep_for(10ms);
  const Json row = live_row();
  ASSERT_TRUE(row.is_object()) << desk->snapshot()["live"].dump();
  EXPECT_EQ(row["transport"], "websocket");
  EXPECT_EQ(row["id"], route);
  EXPECT_TRUE(row["history"].is_array());  // the detail row travels on
  EXPECT_EQ(desk->snapshot()["all_count"], 1);  // the live row counts as the route's row

  // The worker's live step records the live row as a point of the route.
  const auto before = desk->snapshot()["history_count"].get<std::int64_t>();
  std::int64_t next_scan = 0;
  std::this_thread::sleep_for(20ms);
  desk->poll_once(next_scan);
  EXPECT_GT(desk->snapshot()["history_count"].get<std::int64_t>(), before);

  // A second watch replaces the first; unwatching leaves none.
  desk->watch(route);
  EXPECT_TRUE(desk->watching());
  desk->stop_live();
  EXPECT_FALSE(desk->watching());
  snap = desk->snapshot();
  EXPECT_TRUE(snap["live"].is_null());
  EXPECT_TRUE(snap["live_id"].is_null());
}

}  // namespace
}  // namespace qv::desk
