// Spot pricing costs: candidate discovery over nine full ticker batches and the
// two-book depth price over 50-level books.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "spot/pricing.hpp"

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

}  // namespace
