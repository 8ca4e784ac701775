// Whole scans against the venue simulator at several network delays, with the
// HTTPS client's connection reuse (one client for the scan) and without it (a
// new client, so a new connection, for every request): wall and CPU time,
// requests, connections opened (TCP connects and TLS handshakes) and the share
// of the re-priced top candidates that were priced.
//
//   build-bench/bin/venue-scan-bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <set>
#include <thread>

#include "futures/scanner.hpp"
#include "net/https_client.hpp"
#include "spot/public_provider.hpp"
#include "spot/scanner.hpp"
#include "venue-sim/sim.hpp"
#include "venues/registry.hpp"

namespace {

using namespace qv;

// A fresh client per request: the reference without reuse.
class NoReuse : public net::HttpGetter {
 public:
  net::GetResponse get(const net::GetRequest& request) override {
    net::HttpsClient client;
    return client.get(request);
  }
};

std::unique_ptr<net::HttpGetter> client(bool reuse) {
  if (reuse) return std::make_unique<net::HttpsClient>();
  return std::make_unique<NoReuse>();
}

// Catalogues cached first, as in daily use (they are kept an hour); the scan
// then starts as the scheduler's would, ten seconds or more later, with every
// venue's pacing turn past (BingX's is 1.05 s).
void warm(spot::SpotScanner& scanner) {
  scanner.run(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
}

struct Setup {
  sim::Simulator simulator;
  Setup() {
    ::setenv("SSL_CERT_FILE", simulator.certificate().c_str(), 1);
    ::setenv("HALVORY_VENUE_HOSTS", simulator.hosts_line().c_str(), 1);
    venues::load_host_overrides();
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void count(benchmark::State& state, double cpu) {
  const auto log = setup().simulator.requests();
  std::set<std::uint64_t> connections;
  for (const auto& r : log) connections.insert(r.connection);
  state.counters["requests"] = static_cast<double>(log.size());
  state.counters["handshakes"] = static_cast<double>(connections.size());
  state.counters["cpu_s"] = cpu;
}

// One timed spot scan of `exchanges` with a fresh scanner; timing is paused
// again when it returns. state.range(1): reuse (1) or not (0).
Json timed_spot_scan(benchmark::State& state, const Json& exchanges, bool cached) {
  state.PauseTiming();
  const std::unique_ptr<net::HttpGetter> http = client(state.range(1) != 0);
  spot::SpotScanner scanner(std::nullopt, spot::public_providers(*http));
  scanner.configure(Json{{"enabled_exchanges", exchanges}, {"min_spread_pct", "0"}});
  if (cached) warm(scanner);
  setup().simulator.clear_requests();
  const double cpu = cpu_seconds();
  state.ResumeTiming();
  Json snap = scanner.run(false);
  state.PauseTiming();
  count(state, cpu_seconds() - cpu);
  return snap;
}

// args: latency ms, reuse (1) or not (0), catalogues cached (1) or not (0)
void SpotScanNineVenues(benchmark::State& state) {
  setup().simulator.set_latency(static_cast<int>(state.range(0)));
  Json all = Json::array();
  for (auto key : venues::EXCHANGES) all.push_back(std::string(key));
  for (auto _ : state) {
    const Json snap = timed_spot_scan(state, all, state.range(2) != 0);
    int tried = 0, priced = 0;
    for (const Json& row : snap["rows"]) {
      if (row["status"] == "preliminary") continue;
      ++tried;
      priced += row["status"] != "depth_error";
    }
    state.counters["repriced_share"] = tried ? static_cast<double>(priced) / tried : 0;
    state.ResumeTiming();
  }
}

// The same scan without BingX, the one venue whose pacing (1.05 s) sets a
// floor under a scan whose top five has a BingX leg: what reuse saves where
// only the network delays count. args: latency ms, reuse; catalogues cached
void SpotScanEightVenues(benchmark::State& state) {
  setup().simulator.set_latency(static_cast<int>(state.range(0)));
  Json eight = Json::array();
  for (auto key : venues::EXCHANGES)
    if (key != "bingx") eight.push_back(std::string(key));
  for (auto _ : state) {
    timed_spot_scan(state, eight, true);
    state.ResumeTiming();
  }
}

// The top five of bybit, okx and bingx lean on BingX, paced at 1.05 s: how
// many of them have a BingX leg and how many of those were priced.
// args: latency ms, reuse (1) or not (0); catalogues cached
void SpotScanBingxTopFive(benchmark::State& state) {
  setup().simulator.set_latency(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const Json snap = timed_spot_scan(state, Json{"bybit", "okx", "bingx"}, true);
    int bingx = 0, priced = 0;
    for (std::size_t r = 0; r < 5 && r < snap["rows"].size(); ++r) {
      const Json& row = snap["rows"][r];
      if (row["buy"] != "bingx" && row["sell"] != "bingx") continue;
      ++bingx;
      priced += row["status"] == "depth_positive" || row["status"] == "depth_negative";
    }
    state.counters["top5_bingx"] = bingx;
    state.counters["top5_bingx_priced"] = priced;
    state.ResumeTiming();
  }
}

void FuturesScanThreeVenues(benchmark::State& state) {
  Setup& s = setup();
  s.simulator.set_latency(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    const std::unique_ptr<net::HttpGetter> http = client(state.range(1) != 0);
    futures::FuturesScanner scanner(*http);
    s.simulator.clear_requests();
    const double cpu = cpu_seconds();
    state.ResumeTiming();
    const Json snap = scanner.scan(Json{{"symbols", {"BTCUSDT", "ETHUSDT", "SOLUSDT"}}});
    state.PauseTiming();
    count(state, cpu_seconds() - cpu);
    int priced = 0;
    for (const Json& route : snap["routes"]) priced += route["error"] == "";
    state.counters["repriced_share"] = snap["routes"].empty() ? 0 : static_cast<double>(priced) / snap["routes"].size();
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(SpotScanNineVenues)
    ->ArgsProduct({{0, 50, 150}, {0, 1}, {0, 1}})
    ->ArgNames({"latency_ms", "reuse", "cached"})
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SpotScanEightVenues)
    ->ArgsProduct({{0, 50, 150}, {0, 1}})
    ->ArgNames({"latency_ms", "reuse"})
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SpotScanBingxTopFive)
    ->ArgsProduct({{0, 50, 150}, {0, 1}})
    ->ArgNames({"latency_ms", "reuse"})
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FuturesScanThreeVenues)
    ->ArgsProduct({{0, 50, 150}, {0, 1}})
    ->ArgNames({"latency_ms", "reuse"})
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
