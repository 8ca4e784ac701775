// Whole scans against the venue simulator at several network delays, with the
// HTTPS client's connection reuse (one client for the scan) and without it (a
// new client, so a new connection, for every request): wall and CPU time,
// requests, connections opened (TCP connects and TLS handshakes) and the share
// of the re-priced top candidates that were priced.
//
//   build-bench/bin/venue-scan-bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <set>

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

// args: latency ms, reuse (1) or not (0), catalogues cached (1) or not (0)
void SpotScanNineVenues(benchmark::State& state) {
  Setup& s = setup();
  s.simulator.set_latency(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<net::HttpGetter> http;
    if (state.range(1)) {
      http = std::make_unique<net::HttpsClient>();
    } else {
      http = std::make_unique<NoReuse>();
    }
    spot::SpotScanner scanner(std::nullopt, spot::public_providers(*http));
    Json all = Json::array();
    for (auto key : venues::EXCHANGES) all.push_back(std::string(key));
    scanner.configure(Json{{"enabled_exchanges", all}, {"min_spread_pct", "0"}});
    // Catalogues cached first, as in daily use (they are kept an hour).
    if (state.range(2)) scanner.run(false);
    s.simulator.clear_requests();
    const double cpu = cpu_seconds();
    state.ResumeTiming();
    const Json snap = scanner.run(false);
    state.PauseTiming();
    count(state, cpu_seconds() - cpu);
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

void FuturesScanThreeVenues(benchmark::State& state) {
  Setup& s = setup();
  s.simulator.set_latency(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<net::HttpGetter> http;
    if (state.range(1)) {
      http = std::make_unique<net::HttpsClient>();
    } else {
      http = std::make_unique<NoReuse>();
    }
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
BENCHMARK(FuturesScanThreeVenues)
    ->ArgsProduct({{0, 50, 150}, {0, 1}})
    ->ArgNames({"latency_ms", "reuse"})
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
