// Spot pricing costs: candidate discovery over nine full ticker batches, the
// two-book depth price over 50-level books, and one whole scan of nine venues
// served by the venue simulator running as its own process (so the process CPU
// time measured here is the scanner's alone).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "net/https_client.hpp"
#include "spot/pricing.hpp"
#include "spot/public_provider.hpp"
#include "spot/scanner.hpp"
#include "venues/registry.hpp"

extern char** environ;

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

// The simulator beside this program (build-bench/bin/venue-sim), read from its
// first two lines: the host overrides and the certificate to trust.
class SimProcess {
 public:
  SimProcess() {
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string program = (self.parent_path() / "venue-sim").string();
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0)
      throw std::runtime_error("cannot start " + program);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    char line[4096];
    if (!std::fgets(line, sizeof line, in)) throw std::runtime_error("venue-sim printed nothing");
    hosts = line;
    if (!std::fgets(line, sizeof line, in)) throw std::runtime_error("venue-sim printed one line");
    certificate = line;
    std::fclose(in);
    for (auto* text : {&hosts, &certificate})
      while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  }
  ~SimProcess() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::string hosts;
  std::string certificate;

 private:
  pid_t pid_ = 0;
};

void BM_WholeScan(benchmark::State& state) {
  SimProcess sim;
  ::setenv("SSL_CERT_FILE", sim.certificate.c_str(), 1);
  venues::set_host_overrides(venues::parse_host_overrides(sim.hosts));
  net::HttpsClient http;
  SpotScanner scanner(std::nullopt, public_providers(http));
  Json all = Json::array();
  for (auto key : venues::EXCHANGES) all.push_back(std::string(key));
  scanner.configure(Json{{"enabled_exchanges", all}});
  scanner.run(false);  // catalogues come from the adapters' hour-long cache afterwards
  std::size_t rows = 0;
  for (auto _ : state) rows = scanner.run(false)["rows"].size();
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_WholeScan)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(5);

}  // namespace

