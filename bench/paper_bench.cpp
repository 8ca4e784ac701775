// Cost of one paper quote step as the event log grows, and its two halves: the
// document's text (whole, as before, and with the saved events' text reused) and
// the SQLite write.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <random>

#include "core/clock.hpp"
#include "paper/document_text.hpp"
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

// A document with n logged entries.
qv::Json document(std::int64_t n) {
  qv::Json doc = qv::paper::new_document();
  for (std::int64_t i = 1; i <= n; ++i)
    doc["events"].push_back(qv::Json{{"id", i},         {"bot_id", "0123456789ab"}, {"symbol", "BTCUSDT"},
                                     {"kind", "entry"}, {"time", 1'699'000'000'000 + i}, {"side", "long"},
                                     {"qty", "0.002"},  {"price", "60012.1"},        {"fee", "0.07201452"}});
  doc["sequence"] = n;
  return doc;
}

std::filesystem::path scratch_dir() {
  auto dir = std::filesystem::temp_directory_path() / ("qv-paper-bench-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  return dir;
}

// The two halves of a save: the document's text, and the SQLite write of it.
void BM_SerialiseWhole(benchmark::State& state) {
  const qv::Json doc = document(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) bytes = qv::write_json(doc).size();
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SerialiseWhole)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The text as a save now makes it: the kept text of the saved events plus one new event.
void BM_SerialiseReused(benchmark::State& state) {
  qv::Json doc = document(state.range(0));
  qv::paper::DocumentText text;
  const std::size_t settled = doc["events"].size();
  text.write(doc, settled);
  doc["events"].push_back(doc["events"].back());
  std::size_t bytes = 0;
  for (auto _ : state) bytes = text.write(doc, settled).size();
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SerialiseReused)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The SQLite write alone, of a text made beforehand.
void BM_StoreWrite(benchmark::State& state) {
  const auto dir = scratch_dir();
  const std::string text = qv::write_json(document(state.range(0)));
  {
    qv::paper::Store store(dir / "paper.sqlite3");
    for (auto _ : state) store.save_text(text);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StoreWrite)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_SaveWhole(benchmark::State& state) {
  const auto dir = scratch_dir();
  const qv::Json doc = document(state.range(0));
  {
    qv::paper::Store store(dir / "paper.sqlite3");
    for (auto _ : state) store.save(doc);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SaveWhole)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_FeedWithEventLog(benchmark::State& state) {
  auto dir = scratch_dir();
  {
    qv::paper::Store store(dir / "paper.sqlite3");
    store.save(document(state.range(0)));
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
