// Spot pricing costs: candidate discovery over nine full ticker batches, the
// two-book depth price over 50-level books, and one whole scan of nine venues
// served by the venue simulator running as its own process (so the process CPU
// time measured here is the scanner's alone).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "reference.hpp"
#include "sim_process.hpp"

#include "core/clock.hpp"
#include "net/https_client.hpp"
#include "spot/pricing.hpp"
#include "spot/public_provider.hpp"
#include "spot/scanner.hpp"
#include "venues/registry.hpp"

namespace {

using namespace qv;
using namespace qv::spot;

const char* const kVenues[] = {"bybit", "okx", "mexc", "binance", "kucoin", "bitget", "gate", "kraken", "bingx"};

class FixedClock : public Clock {
 public:
  explicit FixedClock(std::int64_t ms) : ms_(ms) {}
  std::int64_t wall_ms() override { return ms_; }
  std::chrono::steady_clock::time_point monotonic() override { return {}; }
  void sleep_for(std::chrono::milliseconds) override {}

 private:
  std::int64_t ms_;
};

PricingModel model() {
  PricingModel m;
  m.budget = Decimal(100);
  m.buffer_bps = Decimal(5);
  m.min_spread_pct = Decimal("0.3");
  for (const char* v : kVenues) m.fees_bps[v] = Decimal(10);
  return m;
}

// Nine venues quoting the same 3,000 symbols with small per-venue offsets, so
// roughly a third of the ordered pairs clear the threshold.
std::vector<TickerBatch> batches(std::int64_t now) {
  std::vector<TickerBatch> out;
  for (int v = 0; v < 9; ++v) {
    TickerBatch b;
    b.exchange = kVenues[v];
    b.received = now;
    for (int s = 0; s < 3000; ++s) {
      Quote q;
      q.exchange = b.exchange;
      char name[32];
      std::snprintf(name, sizeof name, "C%d", s);
      q.base = name;
      std::snprintf(name, sizeof name, "C%dUSDT", s);
      q.symbol = name;
      const int cents = 10000 + ((s * 7 + v * 13) % 41) - 20;  // 0.9980 .. 1.0020 around 1
      q.ask = Decimal(std::to_string(cents + 3)) / Decimal(10000);
      q.bid = Decimal(std::to_string(cents)) / Decimal(10000);
      q.ask_qty = q.bid_qty = Decimal("5000.5");
      q.received = now;
      b.quotes.push_back(std::move(q));
    }
    out.push_back(std::move(b));
  }
  return out;
}

void BM_Candidates(benchmark::State& state) {
  FixedClock clock(1'700'000'000'000);
  const auto input = batches(clock.wall_ms());
  auto m = model();
  m.min_spread_pct = Decimal("0.1");
  std::int64_t total = 0;
  for (auto _ : state) {
    auto set = candidates(input, m, clock);
    total = set.total;
    benchmark::DoNotOptimize(set);
  }
  state.counters["candidates"] = static_cast<double>(total);
}
BENCHMARK(BM_Candidates)->Unit(benchmark::kMillisecond);

// The reference's own workload: nine venues x 3,000 seeded quotes at
// min_spread_pct 0, read from its dump; our 150 rows must equal its rows text
// for text. The counter x_reference is the reference's time over ours.
struct ReferenceWorkload {
  std::vector<TickerBatch> batches;
  std::vector<std::string> top;  // "id spread_pct estimate", None for null
  double reference_ms = 0;
  ReferenceWorkload() {
    const auto dir = std::filesystem::temp_directory_path() / ("qv-cand-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string in = (dir / "in.txt").string(), top_file = (dir / "top.txt").string();
    const std::string said = bench::run_reference("reference_candidates.py", "3000 --dump " + in + " --top " + top_file);
    const auto ms = said.rfind(" ms");
    const auto from = said.rfind(' ', ms - 1);
    reference_ms = std::stod(said.substr(from + 1, ms - from - 1));
    std::ifstream quotes(in);
    std::string exchange, symbol, base, bid, ask, bid_qty, ask_qty;
    std::int64_t received = 0;
    while (quotes >> exchange >> symbol >> base >> bid >> ask >> bid_qty >> ask_qty >> received) {
      if (batches.empty() || batches.back().exchange != exchange) {
        batches.emplace_back();
        batches.back().exchange = exchange;
        batches.back().received = 1'700'000'000'000;
      }
      Quote q;
      q.exchange = exchange;
      q.symbol = symbol;
      q.base = base;
      q.bid = Decimal(bid);
      q.ask = Decimal(ask);
      q.bid_qty = Decimal(bid_qty);
      q.ask_qty = Decimal(ask_qty);
      q.received = received;
      batches.back().quotes.push_back(std::move(q));
    }
    std::ifstream rows(top_file);
    for (std::string line; std::getline(rows, line);)
      if (!line.empty()) top.push_back(line);
    std::filesystem::remove_all(dir);
  }
};

void BM_CandidatesReference(benchmark::State& state) {
  static const ReferenceWorkload work;
  FixedClock clock(1'700'000'000'000);
  PricingModel m;
  m.budget = Decimal(100);
  m.buffer_bps = Decimal(5);
  m.min_spread_pct = Decimal(0);
  for (const char* v : kVenues) m.fees_bps[v] = Decimal(10);
  CandidateSet set;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    set = candidates(work.batches, m, clock);
    benchmark::DoNotOptimize(set);
  }
  const double ours_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  std::size_t same = 0;
  for (std::size_t i = 0; i < set.rows.size() && i < work.top.size(); ++i) {
    const auto& r = set.rows[i];
    same += work.top[i] == r.id + " " + r.spread_pct.str() + " " + (r.estimate ? r.estimate->str() : "None");
  }
  if (same != work.top.size() || set.rows.size() != work.top.size())
    state.SkipWithError(("rows differ from the reference: " + std::to_string(same) + " of " +
                         std::to_string(work.top.size()) + " equal").c_str());
  state.counters["pairs"] = static_cast<double>(set.total);
  state.counters["reference_ms"] = work.reference_ms;
  state.counters["x_reference"] = work.reference_ms / ours_ms;
}
BENCHMARK(BM_CandidatesReference)->Unit(benchmark::kMillisecond);

Book book(const char* exchange, bool asks, std::int64_t now) {
  Book b;
  b.exchange = exchange;
  b.symbol = "BTCUSDT";
  b.base = "BTC";
  for (int i = 0; i < 50; ++i) {
    const Decimal step = Decimal(i) * Decimal("0.5");
    Level level{asks ? Decimal("60000.5") + step : Decimal("60600.5") - step, Decimal("0.00037")};
    (asks ? b.asks : b.bids).push_back(level);
  }
  b.qty_step = Decimal("0.000001");
  b.min_qty = Decimal("0.000001");
  b.min_notional = Decimal(1);
  b.received = now;
  b.source_time = now;
  b.latency_ms = 50;
  return b;
}

void BM_PriceDepth(benchmark::State& state) {
  FixedClock clock(1'700'000'000'000);
  const Book buy = book("bybit", true, clock.wall_ms());
  const Book sell = book("okx", false, clock.wall_ms());
  auto m = model();
  m.budget = Decimal(1000);  // walks about 45 levels of each book
  for (auto _ : state) benchmark::DoNotOptimize(price_depth(buy, sell, m, clock));
}
BENCHMARK(BM_PriceDepth)->Unit(benchmark::kMicrosecond);

void BM_WholeScan(benchmark::State& state) {
  bench::SimProcess sim({"--symbols", "3000"});  // 3,000 symbols per venue
  sim.trust();
  net::HttpsClient http;
  SpotScanner scanner(std::nullopt, public_providers(http));
  Json all = Json::array();
  for (auto key : venues::EXCHANGES) all.push_back(std::string(key));
  scanner.configure(Json{{"enabled_exchanges", all}, {"min_spread_pct", "0"}});
  scanner.run(false);  // catalogues come from the adapters' hour-long cache afterwards
  std::size_t rows = 0;
  for (auto _ : state) rows = scanner.run(false)["rows"].size();
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_WholeScan)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(5);

}  // namespace

