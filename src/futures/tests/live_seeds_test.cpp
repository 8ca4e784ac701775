// The live books seeded by the real adapters, against the simulator.
#include "futures/live_seeds.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/errors.hpp"
#include "net/https_client.hpp"
#include "spot/public_provider.hpp"
#include "support/sim_hosts.hpp"
#include "venue-sim/sim.hpp"
#include "venues/registry.hpp"

namespace qv::futures {
namespace {

using namespace std::chrono_literals;

// Members are destroyed in reverse order, so the seeds go before the client their adapters were
// given by reference, and the client before the hosts and the simulator. A new member that uses
// the client belongs after it.
class LiveSeedsSim : public ::testing::Test {
 protected:
  void SetUp() override {
    client = std::make_unique<net::HttpsClient>();
    Providers perpetual;
    for (auto venue : VENUES) perpetual[std::string(venue)] = std::make_shared<Perpetual>(std::string(venue), *client);
    seeds = std::make_shared<AdapterSeeds>(spot::public_providers(*client), perpetual);
  }
  sim::Simulator sim;
  qv::test::SimHosts hosts{sim};
  std::unique_ptr<net::HttpsClient> client;
  std::shared_ptr<AdapterSeeds> seeds;
};

TEST_F(LiveSeedsSim, SeedsCarryTheNativeIdAndContractValue) {
  const Json perp = seeds->seed("okx", "BTCUSDT");
  EXPECT_EQ(perp["native"], "BTC-USDT-SWAP");
  EXPECT_EQ(perp["contract_value"], "0.01");
  const Json spot = seeds->seed("okx:spot", "BTCUSDT");
  EXPECT_EQ(spot["native"], "BTC-USDT");
  EXPECT_EQ(seeds->seed("bybit", "ETHUSDT")["contract_value"], "1");
  EXPECT_THROW(seeds->seed("kraken", "BTCUSDT"), UserError);

  // A Bybit spot leg against an OKX perpetual leg prices as one route.
  spot::LiveTiming timing;
  timing.first_backoff = 100ms;
  const Json route{{"symbol", "BTCUSDT"}, {"buy", "bybit:spot"}, {"sell", "okx"}, {"buy_fee_bps", "10"}, {"sell_fee_bps", "5"}};
  // The ":spot" suffix in the route above picks the spot adapter for the buy leg, while the bare
  // "okx" is a perpetual.
  spot::LiveBooks live(seeds, route, Json{{"budget", "500"}}, system_clock(), timing);
  live.start();
  std::optional<Json> row;
  // The assignment inside the condition keeps the row once it appears. Polling every 10 ms for
  // 1'000 rounds gives the books about 10 s; after that the assertion below prints the snapshot.
  for (int i = 0; i < 1'000 && !(row = live.row()); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(row.has_value()) << live.snapshot().dump();
  EXPECT_EQ((*row)["transport"], "websocket");
  EXPECT_TRUE((*row)["funding_net_hourly"].is_null());  // no desk observation time
  // Above 490 of a 500 budget shows that the depth nearly used the budget, not just that a row
  // appeared.
  EXPECT_GT(Decimal((*row)["depth"]["buy_cost"].get<std::string>()), Decimal(490));
}

}  // namespace
}  // namespace qv::futures
