// The live two-leg watch against the simulator's streams over loopback TLS.
#include "spot/live_books.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

#include "core/errors.hpp"
#include "net/https_client.hpp"
#include "support/sim_hosts.hpp"
#include "venue-sim/sim.hpp"
#include "venues/public_spot.hpp"
#include "venues/registry.hpp"

namespace qv::spot {
namespace {

using namespace std::chrono_literals;

// Spot seeds from the simulator's REST books; perpetual seeds as the futures
// adapters describe the simulator's contracts.
class SimSeeds : public SeedSource {
 public:
  Json seed(const std::string& leg, const std::string& symbol) override {
    {
      std::lock_guard guard(mutex);
      ++calls;
      if (fail) fail();
    }
    const std::string venue(venues::leg_venue(leg));
    if (leg.ends_with(":spot")) {
      net::HttpsClient client;
      return venues::PublicSpot(venue, client).book(symbol).to_json();
    }
    Json spec{{"symbol", symbol}, {"base", symbol.substr(0, symbol.size() - 4)}, {"native", symbol},
              {"qty_step", "0.0001"}, {"min_qty", "0.0001"}, {"min_notional", "0"}, {"max_qty", nullptr},
              {"contract_value", "1"}};
    if (venue == "okx") {
      spec["native"] = spec["base"].get<std::string>() + "-USDT-SWAP";
      spec["contract_value"] = "0.01";
    }
    return spec;
  }
  std::mutex mutex;
  int calls = 0;
  std::function<void()> fail;
};

Json route(const std::string& buy, const std::string& sell, std::int64_t observed_at) {
  return Json{{"key", "x"},         {"symbol", "BTCUSDT"},     {"buy", buy},
              {"sell", sell},       {"buy_fee_bps", "10"},     {"sell_fee_bps", "10"},
              {"observed_at", observed_at}, {"funding_net_hourly", "0.01"}};
}

const Json kConfig{{"budget", "100"}};

LiveTiming quick() {
  LiveTiming t;
  t.first_backoff = 100ms;
  t.max_backoff = 400ms;
  t.keep_alive = 300ms;
  return t;
}

// Polls until the condition holds or the time is up.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

class LiveBooksTest : public ::testing::Test {
 protected:
  qv::sim::Simulator sim;
  qv::test::SimHosts hosts{sim};
  std::shared_ptr<SimSeeds> seeds = std::make_shared<SimSeeds>();
};

TEST_F(LiveBooksTest, EveryVenueReachesALiveRowAndIsKeptAlive) {
  const std::int64_t now = now_ms();
  const struct {
    const char* buy;
    const char* sell;
    std::int64_t observed_at;
  } routes[] = {
      {"bybit:spot", "okx", now},            // Bybit deltas, OKX contracts
      {"binance", "okx:spot", now - 31'000},  // Binance futures, OKX spot; an old desk quote
      {"okx", "bybit", now},
  };
  for (const auto& r : routes) {
    SCOPED_TRACE(std::string(r.buy) + " -> " + r.sell);
    LiveBooks live(seeds, route(r.buy, r.sell, r.observed_at), kConfig, system_clock(), quick());
    live.start();
    std::optional<Json> row;
    ASSERT_TRUE(eventually([&] { return (row = live.row()).has_value(); })) << live.snapshot().dump();
    EXPECT_EQ((*row)["transport"], "websocket");
    EXPECT_EQ((*row)["confirmed"], true);
    EXPECT_EQ((*row)["key"], "x");
    EXPECT_GE((*row)["observed_at"].get<std::int64_t>(), now);
    EXPECT_TRUE((*row)["depth"]["qty"].is_string());
    EXPECT_EQ((*row)["funding_net_hourly"], r.observed_at == now ? Json("0.01") : Json(nullptr));
    const Json snap = live.snapshot();
    EXPECT_EQ(snap["errors"], Json::object());
    EXPECT_EQ(snap["active"], true);
    EXPECT_EQ(snap["note"], "Поток двух ног. После обрыва расчёт недоступен до нового полного снимка.");
    // The re-priced row follows the books.
    const std::int64_t first_check = (*row)["depth"]["checked_at"].get<std::int64_t>();
    ASSERT_TRUE(eventually([&] {
      auto again = live.row();
      return again && (*again)["depth"]["checked_at"].get<std::int64_t>() > first_check;
    }));
    std::this_thread::sleep_for(400ms);  // past one keep-alive interval
    live.close();
    EXPECT_EQ(live.snapshot()["active"], false);
  }
  const auto log = sim.streams().received();
  for (const std::string expected : {R"(bybit-stream {"op":"ping"})", "okx-stream ping",
                                     R"(binance-futures-stream {"method":"LIST_SUBSCRIPTIONS","id":1})",
                                     R"(okx-stream {"op":"subscribe","args":[{"channel":"books5","instId":"BTC-USDT-SWAP"}]})"}) {
    EXPECT_NE(std::find(log.begin(), log.end(), expected), log.end()) << expected;
  }
}

TEST_F(LiveBooksTest, AfterADropNoRowUntilANewFullSnapshot) {
  LiveBooks live(seeds, route("bybit", "okx", now_ms()), kConfig, system_clock(), quick());
  live.start();
  ASSERT_TRUE(eventually([&] { return live.row().has_value(); }));
  const int seeded = seeds->calls;

  // The Bybit stream drops; the next connection starts with a delta, which is
  // refused in turn; only the snapshot after that prices the route again.
  sim.streams().set_fault("bybit-stream", {"delta-first", 0, 1});
  sim.streams().set_fault("bybit-stream", {"drop", 0, 1});
  std::vector<std::string> seen;
  ASSERT_TRUE(eventually([&] {
    const Json snap = live.snapshot();
    if (snap["errors"].contains("buy")) {
      EXPECT_TRUE(snap["row"].is_null());
      const std::string text = snap["errors"]["buy"];
      if (seen.empty() || seen.back() != text) seen.push_back(text);
    }
    return seen.size() >= 2 && !snap["row"].is_null();
  })) << live.snapshot().dump();
  const std::string prefix(kLiveErrorPrefix);
  EXPECT_EQ(seen.at(0), prefix + "Поток закрыт.");
  EXPECT_EQ(seen.at(1), prefix + "Дельта получена до снимка.");
  EXPECT_EQ(live.snapshot()["errors"], Json::object());
  EXPECT_GE(seeds->calls, seeded + 2);  // a new seed for every connection
}

TEST_F(LiveBooksTest, StreamFaultsInvalidateTheLeg) {
  const struct {
    const char* stream;
    const char* kind;
    const char* buy;
    const char* sell;
    const char* leg;
    const char* reason;
  } cases[] = {
      {"bybit-stream", "restart", "bybit", "okx", "buy", "Нужен новый снимок после перезапуска биржи."},
      {"okx-stream", "other", "bybit", "okx", "sell", "Получен другой инструмент."},
      {"binance-futures-stream", "other", "binance", "okx", "buy", "Получен другой контракт."},
      {"okx-stream", "crossed", "bybit", "okx:spot", "sell", "Стакан пуст или перекрещен."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stream) + " " + c.kind);
    LiveBooks live(seeds, route(c.buy, c.sell, now_ms()), kConfig, system_clock(), quick());
    live.start();
    ASSERT_TRUE(eventually([&] { return live.row().has_value(); })) << live.snapshot().dump();
    sim.streams().set_fault(c.stream, {c.kind, 0, 1});
    ASSERT_TRUE(eventually([&] { return live.snapshot()["errors"].contains(c.leg); })) << live.snapshot().dump();
    EXPECT_EQ(live.snapshot()["errors"][c.leg], std::string(kLiveErrorPrefix) + c.reason);
    ASSERT_TRUE(eventually([&] { return live.row().has_value(); }));  // back after the next connection
    live.close();
  }
}

TEST_F(LiveBooksTest, SilentStreamFailsAfterTheStalenessLimit) {
  LiveTiming t = quick();
  t.receive_timeout = 200ms;
  t.stale_ms = 600;
  LiveBooks live(seeds, route("okx:spot", "bybit:spot", now_ms()), kConfig, system_clock(), t);
  live.start();
  ASSERT_TRUE(eventually([&] { return live.row().has_value(); }));
  sim.streams().set_fault("okx-stream", {"stall", 0, -1});
  ASSERT_TRUE(eventually([&] { return live.snapshot()["errors"].contains("buy"); }));
  EXPECT_EQ(live.snapshot()["errors"]["buy"], std::string(kLiveErrorPrefix) + "Поток перестал обновляться.");
  EXPECT_TRUE(live.snapshot()["row"].is_null());
  sim.streams().clear_faults();
  ASSERT_TRUE(eventually([&] { return live.row().has_value(); }));

  // A sequence that starts again lower is ignored message after message: the
  // same limit ends that connection too, and the next one is live again.
  sim.streams().set_fault("okx-stream", {"restart", 0, 1});
  ASSERT_TRUE(eventually([&] { return live.snapshot()["errors"].contains("buy"); }));
  EXPECT_EQ(live.snapshot()["errors"]["buy"], std::string(kLiveErrorPrefix) + "Поток перестал обновляться.");
  ASSERT_TRUE(eventually([&] { return live.row().has_value(); }));
}

TEST_F(LiveBooksTest, RestOnlyVenuesSeedFailuresAndTheirReasons) {
  // A venue without streams: its message once, no thread, never a row.
  {
    LiveBooks live(seeds, route("mexc:spot", "bybit:spot", now_ms()), kConfig, system_clock(), quick());
    live.start();
    std::this_thread::sleep_for(300ms);
    const Json snap = live.snapshot();
    EXPECT_EQ(snap["errors"], Json({{"buy", std::string(kRestOnly)}}));
    EXPECT_TRUE(snap["row"].is_null());
  }
  // A user's reason is cut to 140 characters; other failures show their kind.
  std::string reason;
  for (int i = 0; i < 150; ++i) reason += "ж";
  for (const bool user : {true, false}) {
    seeds->fail = [&] {
      if (user) throw UserError(reason);
      throw net::TransportError("refused");
    };
    LiveBooks live(seeds, route("bybit:spot", "okx:spot", now_ms()), kConfig, system_clock(), quick());
    live.start();
    ASSERT_TRUE(eventually([&] { return live.snapshot()["errors"].size() == 2; }));
    const std::string expected = std::string(kLiveErrorPrefix) + (user ? utf8_prefix(reason, 140) : "TransportError");
    EXPECT_EQ(live.snapshot()["errors"]["sell"], expected);
    EXPECT_EQ(utf8_prefix(reason, 140).size(), 280u);
  }
  seeds->fail = nullptr;
}

TEST_F(LiveBooksTest, CloseEndsLegsWaitingInAReceive) {
  // Default time-outs: each leg waits up to five seconds in its receive.
  LiveBooks live(seeds, route("bybit", "okx", now_ms()), kConfig);
  live.start();
  ASSERT_TRUE(eventually([&] { return live.row().has_value(); }));
  sim.streams().set_fault("*", {"stall", 0, -1});
  std::this_thread::sleep_for(300ms);
  const auto start = std::chrono::steady_clock::now();
  live.close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(live.snapshot()["active"], false);
  EXPECT_EQ(live.snapshot()["errors"], Json::object());  // closing is no failure of a leg
}

}  // namespace
}  // namespace qv::spot
