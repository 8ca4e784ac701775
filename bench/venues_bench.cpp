// Spot adapter costs that recur every scan: the bulk ticker batch, a catalogue
// refresh and a 50-level book, over canned answers (no sockets).
#include <benchmark/benchmark.h>

#include <map>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "venues/public_spot.hpp"

namespace {

class Canned : public qv::net::HttpGetter {
 public:
  std::map<std::string, std::string> bodies;
  qv::net::GetResponse get(const qv::net::GetRequest& r) override {
    std::string path = r.url.substr(r.url.find('/', 8));
    path = path.substr(0, path.find('?'));
    return {200, {}, bodies.at(path)};
  }
};

// No pacing waits: the clock moves a second per request.
class Jump : public qv::Clock {
 public:
  std::int64_t wall = qv::now_ms();
  std::chrono::steady_clock::time_point mono{};
  std::int64_t wall_ms() override { return wall; }
  std::chrono::steady_clock::time_point monotonic() override { return mono += std::chrono::seconds(1); }
  void sleep_for(std::chrono::milliseconds) override {}
};

struct Setup {
  Canned http;
  Jump clock;
  std::unique_ptr<qv::venues::PublicSpot> spot;
  explicit Setup(int rows) {
    qv::Json instruments = qv::Json::array(), tickers = qv::Json::array();
    const std::string ts = std::to_string(clock.wall);
    for (int i = 0; i < rows; ++i) {
      const std::string base = "C" + std::to_string(i);
      instruments.push_back({{"instType", "SPOT"}, {"instId", base + "-USDT"}, {"baseCcy", base}, {"quoteCcy", "USDT"},
                             {"state", "live"}, {"lotSz", "0.0001"}, {"minSz", "0.001"}, {"tickSz", "0.01"}});
      tickers.push_back({{"instType", "SPOT"}, {"instId", base + "-USDT"}, {"askPx", "101.25"}, {"askSz", "3.5"},
                         {"bidPx", "101.23"}, {"bidSz", "1.25"}, {"ts", ts}});
    }
    qv::Json asks = qv::Json::array(), bids = qv::Json::array();
    for (int i = 0; i < 50; ++i) {
      asks.push_back({std::to_string(101 + i) + ".25", "1.5", "0", "1"});
      bids.push_back({std::to_string(100 - i) + ".75", "2.5", "0", "1"});
    }
    http.bodies["/api/v5/public/instruments"] = qv::write_packed({{"code", "0"}, {"data", instruments}});
    http.bodies["/api/v5/market/tickers"] = qv::write_packed({{"code", "0"}, {"data", tickers}});
    http.bodies["/api/v5/market/books"] =
        qv::write_packed({{"code", "0"}, {"data", qv::Json::array({{{"asks", asks}, {"bids", bids}, {"ts", ts}}})}});
    spot = std::make_unique<qv::venues::PublicSpot>("okx", http, clock);
    spot->host = "https://venue.test";
  }
};

void BM_TickerBatch(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)));
  s.spot->instruments();
  for (auto _ : state) benchmark::DoNotOptimize(s.spot->tickers());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TickerBatch)->Arg(3000)->Unit(benchmark::kMillisecond);

void BM_CatalogueRefresh(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    s.clock.wall += 3'600'000;  // expire the cache
    benchmark::DoNotOptimize(s.spot->instruments());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CatalogueRefresh)->Arg(3000)->Unit(benchmark::kMillisecond);

void BM_Book50(benchmark::State& state) {
  Setup s(10);
  s.spot->instruments();
  for (auto _ : state) benchmark::DoNotOptimize(s.spot->book("C1USDT"));
}
BENCHMARK(BM_Book50)->Unit(benchmark::kMicrosecond);

}  // namespace
