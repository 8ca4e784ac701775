// Research desk costs without the network: one pass (normalisation, recording
// as observation points, signal evaluation) over 150 spot rows and over 27
// futures routes, with normalisation alone as the reference; and the snapshot
// over an empty workbench against one holding 100,000 points.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "core/clock.hpp"
#include "core/sqlite.hpp"
#include "desk/desk.hpp"
#include "desk/scans.hpp"

namespace {

using namespace qv;
using namespace qv::desk;

class StepClock : public Clock {
 public:
  std::atomic<std::int64_t> ms{1'700'000'000'000};
  std::int64_t wall_ms() override { return ms; }
  std::chrono::steady_clock::time_point monotonic() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds) override {}
};

const char* const kSpotVenues[] = {"bybit", "okx", "mexc", "binance", "kucoin", "bitget", "gate", "kraken", "bingx"};

Json depth(std::int64_t at) {
  return Json{{"qty", "0.0153"},          {"buy_vwap", "65054.61"},   {"sell_vwap", "65126.72"},
              {"buy_cost", "995.335533"}, {"sell_proceeds", "996.4388"}, {"fees", "0.19"},
              {"reserve", "0.5"},         {"result", "1.2"},          {"checked_at", at},
              {"buy_time", at - 40},      {"sell_time", at - 30},     {"spread_pct", "0.11"}};
}

// A spot scanner snapshot: 150 candidate rows, the best five re-priced.
Json spot_source(std::int64_t now) {
  Json rows = Json::array();
  for (int i = 0; i < 150; ++i) {
    const std::string symbol = "C" + std::to_string(i) + "USDT";
    const std::string buy = kSpotVenues[i % 9], sell = kSpotVenues[(i + 1 + (i / 9) % 8) % 9];
    rows.push_back(Json{{"id", symbol + ":" + buy + ":" + sell}, {"symbol", symbol}, {"base", "C" + std::to_string(i)},
                        {"buy", buy}, {"sell", sell}, {"ask", "1.0001"}, {"bid", "1.0101"}, {"spread_pct", "0.99"},
                        {"estimate", "9.1"}, {"top_capacity", "2500"}, {"received", now - 300},
                        {"status", i < 5 ? "depth_positive" : "preliminary"},
                        {"depth", i < 5 ? depth(now - 100) : Json(nullptr)}, {"anomaly", false},
                        {"identity_verified", false}, {"transfer_verified", false}, {"first_seen", now - 60'000},
                        {"last_seen", now}, {"samples", 3}, {"stale", false}, {"depth_stale", false}});
  }
  return Json{{"rows", rows}, {"error", ""}};
}

// A futures scanner snapshot: three symbols on three venues, 27 routes.
Json futures_source(std::int64_t now) {
  const char* venues[] = {"bybit", "binance", "okx"};
  Json quotes = Json::array(), routes = Json::array();
  for (const char* symbol : {"BTCUSDT", "ETHUSDT", "SOLUSDT"}) {
    for (const char* v : venues)
      quotes.push_back(Json{{"exchange", v}, {"symbol", symbol}, {"mark", "65041.6"}, {"funding_rate", "0.0001"},
                            {"funding_interval_hours", "8"}, {"time", now - 500}, {"stale", false}});
    for (const char* b : venues)
      for (const char* s : venues)
        if (std::string(b) != s)
          routes.push_back(Json{{"kind", "futures-futures"}, {"symbol", symbol}, {"buy", b}, {"sell", s},
                                {"checked_at", now - 100}, {"depth", depth(now - 100)}, {"error", ""},
                                {"roundtrip_fees_estimate", "0"}, {"stale", false}});
    for (const char* v : venues)
      routes.push_back(Json{{"kind", "spot-futures"}, {"symbol", symbol}, {"buy", std::string(v) + ":spot"},
                            {"sell", v}, {"checked_at", now - 100}, {"depth", depth(now - 100)}, {"error", ""},
                            {"roundtrip_fees_estimate", "0"}, {"stale", false}});
  }
  return Json{{"quotes", quotes}, {"routes", routes}, {"errors", Json::object()}};
}

struct Bench {
  explicit Bench(const std::string& mode) : dir(std::filesystem::temp_directory_path() / ("desk-bench-" + mode)) {
    std::filesystem::remove_all(dir);
    DeskLinks links;
    links.pass_source = [this, mode](const DeskConfig&) {
      return mode == "spot" ? spot_source(clock.ms) : futures_source(clock.ms);
    };
    desk = std::make_unique<Desk>(std::move(links), dir / "w.sqlite3", clock);
    Json raw{{"mode", mode}, {"alert_hold_sec", 0}};
    if (mode == "spot") raw["exchanges"] = Json::array({"bybit", "okx", "mexc"});
    desk->configure(raw);
  }
  ~Bench() {
    desk.reset();
    std::filesystem::remove_all(dir);
  }
  StepClock clock;
  std::filesystem::path dir;
  std::unique_ptr<Desk> desk;
};

void pass(benchmark::State& state, const std::string& mode, std::size_t rows) {
  Bench b(mode);
  for (auto _ : state) {
    b.clock.ms += 30'000;
    benchmark::DoNotOptimize(b.desk->scan());
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_SpotPass(benchmark::State& state) { pass(state, "spot", 150); }
void BM_FuturesPass(benchmark::State& state) { pass(state, "futures", 27); }

// The reference: normalisation alone, no store and no signals.
void BM_NormalizeSpot(benchmark::State& state) {
  const DeskConfig config = settings(Json{{"mode", "spot"}, {"exchanges", {"bybit", "okx"}}});
  const Json source = spot_source(1'700'000'000'000);
  for (auto _ : state) benchmark::DoNotOptimize(normalize(source, "spot", config, 1'700'000'000'000));
}

void BM_NormalizeFutures(benchmark::State& state) {
  const DeskConfig config = settings(Json::object());
  const Json source = futures_source(1'700'000'000'000);
  for (auto _ : state) benchmark::DoNotOptimize(normalize(source, "futures", config, 1'700'000'000'000));
}

// The snapshot after a futures pass over a workbench holding range(0) points
// of 300 routes (100,000 is the store's cap).
void BM_Snapshot(benchmark::State& state) {
  Bench b("futures");
  {
    auto c = b.desk->store().db();
    sqlite::Transaction tx(c);
    auto insert = c.prepare("INSERT INTO points (time, route, payload) VALUES (?, ?, ?)");
    const std::string payload = write_packed(futures_source(b.clock.ms)["routes"][0]);
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      insert.bind(1, b.clock.ms - 1000).bind(2, "futures-futures:S" + std::to_string(i % 300) + "USDT:bybit:okx").bind(3, payload);
      insert.run();
      insert.reset();
    }
    tx.commit();
  }
  b.desk->scan();
  for (auto _ : state) benchmark::DoNotOptimize(b.desk->snapshot());
  state.counters["points"] = static_cast<double>(b.desk->store().point_count());
}

BENCHMARK(BM_NormalizeSpot)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpotPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormalizeFutures)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FuturesPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Snapshot)->Arg(0)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
