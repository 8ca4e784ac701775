// Cost of one paper quote step as the event log grows: every accepted quote
// deep-copies the whole document and saves it whole, so the log's length shows.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <random>

#include "core/clock.hpp"
#include "paper/engine.hpp"
#include "paper/store.hpp"

namespace {

class StepClock : public qv::Clock {
 public:
  std::int64_t wall_ms() override { return ms; }
  std::chrono::steady_clock::time_point monotonic() override { return {}; }
  void sleep_for(std::chrono::milliseconds) override {}
  std::int64_t ms = 1'700'000'000'000;
};

qv::Json quote(std::int64_t time, const char* mark) {
  return qv::Json{{"symbol", "BTCUSDT"},
                  {"source", "demo"},
                  {"time", time},
                  {"last", mark},
                  {"mark", mark},
                  {"bid", mark},
                  {"ask", mark},
                  {"change_pct", "0"},
                  {"funding_rate", "0.0001"},
                  {"next_funding", 1'700'006'400'000},
                  {"instrument",
                   {{"tick_size", "0.1"},
                    {"qty_step", "0.001"},
                    {"min_qty", "0.001"},
                    {"min_notional", "5"},
                    {"max_market_qty", "1000"},
                    {"max_leverage", "10"},
                    {"funding_interval_min", 480}}},
                  {"funding_events", qv::Json::array()}};
}

void BM_FeedWithEventLog(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / ("qv-paper-bench-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  {
    qv::paper::Store store(dir / "paper.sqlite3");
    qv::Json doc = qv::paper::new_document();
    auto n = static_cast<std::int64_t>(state.range(0));
    for (std::int64_t i = 1; i <= n; ++i)
      doc["events"].push_back(qv::Json{{"id", i},         {"bot_id", "0123456789ab"}, {"symbol", "BTCUSDT"},
                                       {"kind", "entry"}, {"time", 1'699'000'000'000 + i}, {"side", "long"},
                                       {"qty", "0.002"},  {"price", "60012.1"},        {"fee", "0.07201452"}});
    doc["sequence"] = n;
    store.save(doc);
  }
  qv::paper::Store store(dir / "paper.sqlite3");
  StepClock clock;
  qv::paper::Engine engine(store, clock);
  engine.feed(quote(clock.ms, "60000"));
  engine.create(qv::Json{{"symbol", "BTCUSDT"}, {"strategy", "grid"}, {"side", "long"}, {"budget", 500},
                         {"leverage", 2}, {"stop_pct", 10}, {"lower", 57000}, {"upper", 63000}});
  bool up = false;
  for (auto _ : state) {
    clock.ms += 1000;
    up = !up;
    benchmark::DoNotOptimize(engine.feed(quote(clock.ms, up ? "60000.5" : "59999.5")));
  }
  state.SetLabel(std::to_string(engine.export_events().size()) + " events");
  store.close();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FeedWithEventLog)->Arg(0)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
