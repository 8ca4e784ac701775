// Live two-leg books: stream messages parsed and applied per second per leg
// (beside parsing alone), and the process CPU of a whole live watch at the
// venues' own push rates (Bybit every 20 ms, Binance and OKX every 100 ms) from
// the venue simulator running as its own process, beside bare connections to
// the same streams that only receive.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "sim_process.hpp"

#include "core/clock.hpp"
#include "core/json.hpp"
#include "net/websocket.hpp"
#include "spot/book_state.hpp"
#include "spot/live_books.hpp"
#include "venues/registry.hpp"
#include "venues/streams.hpp"

namespace {

using namespace qv;
using namespace qv::spot;

constexpr std::int64_t kNow = 1'700'000'000'000;

class FixedClock : public Clock {
 public:
  std::int64_t wall_ms() override { return kNow; }
  std::chrono::steady_clock::time_point monotonic() override { return {}; }
  void sleep_for(std::chrono::milliseconds) override {}
};

Json seed(const std::string& leg, const std::string& native, const std::string& contract) {
  return Json{{"exchange", leg},   {"symbol", "BTCUSDT"},    {"base", "BTC"},       {"native", native},
              {"qty_step", "0.0001"}, {"min_qty", "0.0001"}, {"min_notional", "0"}, {"max_qty", nullptr},
              {"contract_value", contract}};
}

Json side(int count, bool asks, int seq) {
  Json out = Json::array();
  for (int i = 0; i < count; ++i) {
    const double price = asks ? 65000.10 + i * 0.1 : 65000.00 - i * 0.1;
    char p[32], q[32];
    std::snprintf(p, sizeof p, "%.2f", price);
    std::snprintf(q, sizeof q, "%.6f", 0.01 + ((i * 7 + seq) % 50) * 0.001);
    out.push_back(Json::array({p, q}));
  }
  return out;
}

// Message texts of one kind, numbered upwards from 2 (after a first snapshot).
struct Feed {
  std::string leg, native, contract;
  std::string first;
  std::vector<std::string> messages;
};

Feed feed(int kind) {
  Feed f;
  auto bybit = [](const char* type, int u, Json b, Json a) {
    return write_packed(Json{{"topic", "orderbook.50.BTCUSDT"}, {"type", type}, {"ts", kNow},
                             {"data", {{"s", "BTCUSDT"}, {"b", std::move(b)}, {"a", std::move(a)}, {"u", u}, {"seq", u}}}});
  };
  auto binance = [](int u, int n) {
    return write_packed(Json{{"e", "depthUpdate"}, {"E", kNow}, {"T", kNow}, {"s", "BTCUSDT"}, {"u", u},
                             {"b", side(n, false, u)}, {"a", side(n, true, u)}});
  };
  auto okx = [](int u) {
    Json book{{"asks", side(5, true, u)}, {"bids", side(5, false, u)}, {"instId", "BTC-USDT-SWAP"},
              {"ts", std::to_string(kNow)}, {"seqId", u}};
    return write_packed(Json{{"arg", {{"channel", "books5"}, {"instId", "BTC-USDT-SWAP"}}}, {"data", Json::array({book})}});
  };
  f.leg = kind == 2 ? "binance" : kind == 3 ? "okx" : "bybit";
  f.native = kind == 3 ? "BTC-USDT-SWAP" : "BTCUSDT";
  f.contract = kind == 3 ? "0.01" : "1";
  f.first = kind == 0 || kind == 1 ? bybit("snapshot", 1'000, side(50, false, 0), side(50, true, 0))
            : kind == 2            ? binance(1'000, 20)
                                   : okx(1'000);
  for (int u = 1'001; u < 3'001; ++u) {
    if (kind == 0) {
      const int k = u % 50;
      Json b = Json::array({side(50, false, u)[k]});
      Json a = Json::array({side(50, true, u)[k]});
      f.messages.push_back(bybit("delta", u, b, a));
    } else if (kind == 1) {
      f.messages.push_back(bybit("snapshot", u, side(50, false, u), side(50, true, u)));
    } else if (kind == 2) {
      f.messages.push_back(binance(u, 20));
    } else {
      f.messages.push_back(okx(u));
    }
  }
  return f;
}

const char* const kKinds[] = {"bybit delta", "bybit snapshot 50", "binance top 20", "okx books5"};

// arg 0: kind; arg 1: 1 parse and apply, 0 parse alone (the reference).
void BM_StreamMessage(benchmark::State& state) {
  const Feed f = feed(static_cast<int>(state.range(0)));
  const bool apply = state.range(1) == 1;
  FixedClock clock;
  auto book = std::make_unique<BookState>(seed(f.leg, f.native, f.contract), clock);
  book->apply(parse_json(f.first));
  std::size_t i = 0;
  std::size_t applied = 0;
  for (auto _ : state) {
    if (i == f.messages.size()) {
      state.PauseTiming();
      book = std::make_unique<BookState>(seed(f.leg, f.native, f.contract), clock);
      book->apply(parse_json(f.first));
      i = 0;
      state.ResumeTiming();
    }
    const Json packet = parse_json(f.messages[i++]);
    if (apply) applied += book->apply(packet);
    benchmark::DoNotOptimize(packet);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetLabel(std::string(kKinds[state.range(0)]) + (apply ? "" : " (parse only)"));
  if (apply && applied == 0) state.SkipWithError("nothing applied");
}
BENCHMARK(BM_StreamMessage)->ArgsProduct({{0, 1, 2, 3}, {0, 1}});

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Perpetual seeds as the futures adapters give them; spot legs alike.
class BenchSeeds : public SeedSource {
 public:
  Json seed(const std::string& leg, const std::string& symbol) override {
    Json s{{"symbol", symbol}, {"base", "BTC"}, {"native", symbol}, {"qty_step", "0.0001"}, {"min_qty", "0.0001"},
           {"min_notional", "0"}, {"max_qty", nullptr}, {"contract_value", "1"}};
    if (leg == "okx") {
      s["native"] = "BTC-USDT-SWAP";
      s["contract_value"] = "0.01";
    } else if (leg == "okx:spot") {
      s["native"] = "BTC-USDT";
    }
    return s;
  }
};

// arg 0: 0 bybit:spot -> okx, 1 binance -> bybit; arg 1: 1 live books, 0 bare receiving connections.
void BM_LiveWatchCpu(benchmark::State& state) {
  bench::SimProcess sim;
  sim.trust();
  const bool first = state.range(0) == 0;
  const std::string buy = first ? "bybit:spot" : "binance";
  const std::string sell = first ? "okx" : "bybit";
  const bool books = state.range(1) == 1;
  constexpr int kSeconds = 10;
  for (auto _ : state) {
    double cpu = 0;
    int rows = 0;
    if (books) {
      LiveBooks live(std::make_shared<BenchSeeds>(),
                     Json{{"symbol", "BTCUSDT"}, {"buy", buy}, {"sell", sell}, {"buy_fee_bps", "10"}, {"sell_fee_bps", "10"}},
                     Json{{"budget", "1000"}});
      live.start();
      std::this_thread::sleep_for(std::chrono::seconds(2));  // connected and live
      const double start = cpu_seconds();
      for (int s = 0; s < kSeconds; ++s) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        rows += live.snapshot()["row"].is_null() ? 0 : 1;  // the desk's poll of each second
      }
      cpu = cpu_seconds() - start;
      live.close();
    } else {
      std::vector<std::thread> legs;
      std::atomic<bool> stop{false};
      for (const std::string& leg : {buy, sell}) {
        legs.emplace_back([&, leg] {
          const auto* dialect = venues::stream_dialect(venues::leg_venue(leg));
          venues::StreamLeg s{"BTCUSDT", leg == "okx" ? "BTC-USDT-SWAP" : "BTCUSDT", leg.ends_with(":spot")};
          net::WebSocket ws(venues::stream_url(*dialect, s));
          if (auto sub = dialect->subscription(s)) ws.send(*sub);
          while (!stop) benchmark::DoNotOptimize(ws.receive(std::chrono::milliseconds(500)));
          ws.close();
        });
      }
      std::this_thread::sleep_for(std::chrono::seconds(2));
      const double start = cpu_seconds();
      std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
      cpu = cpu_seconds() - start;
      stop = true;
      for (auto& t : legs) t.join();
      rows = kSeconds;
    }
    state.counters["cpu_ms_per_s"] = cpu * 1000.0 / kSeconds;
    state.counters["live_rows"] = rows;
  }
  state.SetLabel(buy + " -> " + sell + (books ? "" : " (receive only)"));
}
BENCHMARK(BM_LiveWatchCpu)->ArgsProduct({{0, 1}, {0, 1}})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
