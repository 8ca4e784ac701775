// JSON reading of a large venue-like document and writing of a typical answer.
#include <benchmark/benchmark.h>

#include <string>

#include "core/json.hpp"
#include "venues/module.hpp"

namespace {

// About 10 MB in the shape of bulk tickers plus order books: many small objects
// of decimal texts, integer times, and arrays of [price, size] pairs.
const std::string& venue_document() {
  static const std::string doc = [] {
    std::string s = "{\"retCode\":0,\"retMsg\":\"OK\",\"result\":{\"category\":\"spot\",\"list\":[";
    for (int i = 0; s.size() < 10'000'000; ++i) {
      if (i) s += ',';
      const std::string n = std::to_string(i);
      s += "{\"symbol\":\"COIN" + n + "USDT\",\"bid1Price\":\"" + n + ".1234\",\"bid1Size\":\"17.5\","
           "\"ask1Price\":\"" + n + ".1250\",\"ask1Size\":\"3.02\",\"lastPrice\":\"" + n + ".124\","
           "\"prevPrice24h\":\"0.0823\",\"price24hPcnt\":\"-0.0112\",\"highPrice24h\":\"0.0850\","
           "\"lowPrice24h\":\"0.0801\",\"turnover24h\":\"1234567.8901\",\"volume24h\":\"15000000\","
           "\"usdIndexPrice\":\"\",\"time\":" + std::to_string(1760371200000LL + i) + ","
           "\"book\":{\"b\":[[\"0.0823\",\"100\"],[\"0.0822\",\"2500.5\"],[\"0.0821\",\"7\"]],"
           "\"a\":[[\"0.0824\",\"12\"],[\"0.0825\",\"900\"],[\"0.0826\",\"31.25\"]],\"seq\":" + n + "}}";
    }
    s += "]},\"retExtInfo\":{},\"time\":1760371200123}";
    return s;
  }();
  return doc;
}

// About 100 kB in the shape of a scanner snapshot: rows of decimal texts,
// Russian status texts, booleans, nulls and integer times.
qv::Json answer() {
  qv::Json rows = qv::Json::array();
  for (int i = 0; i < 285; ++i) {
    rows.push_back({{"id", "spot:COIN" + std::to_string(i) + "USDT:bybit:spot:okx:spot"},
                    {"symbol", "COIN" + std::to_string(i) + "USDT"},
                    {"buy", "bybit:spot"},
                    {"sell", "okx:spot"},
                    {"ask", "0.08241"},
                    {"bid", "0.08302"},
                    {"spread_pct", "0.7402"},
                    {"estimate", "5.12"},
                    {"status", "depth_positive"},
                    {"note", "Стакан недоступен."},
                    {"identity_verified", true},
                    {"depth", nullptr},
                    {"first_seen", 1760371200000LL + i},
                    {"samples", i}});
  }
  return {{"scanning", false}, {"last_scan", 1760371200000LL}, {"rows", rows}, {"errors", qv::Json::object()}};
}

// Reading alone: freeing the tree (a large share of the whole) is left out here
// and measured with it below.
void BM_ReadVenueDocument(benchmark::State& state) {
  const std::string& doc = venue_document();
  for (auto _ : state) {
    qv::Json v = qv::parse_json(doc);
    benchmark::DoNotOptimize(v);
    state.PauseTiming();
    v = nullptr;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.counters["bytes"] = static_cast<double>(doc.size());
}
BENCHMARK(BM_ReadVenueDocument)->Unit(benchmark::kMillisecond);

void BM_ReadAndFreeVenueDocument(benchmark::State& state) {
  const std::string& doc = venue_document();
  for (auto _ : state) benchmark::DoNotOptimize(qv::parse_json(doc));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ReadAndFreeVenueDocument)->Unit(benchmark::kMillisecond);

// The same text read as Bybit's ticker answer by the pull reader into rows of
// tokens (no tree), beside the two above.
void BM_PullVenueDocumentTickers(benchmark::State& state) {
  const std::string& doc = venue_document();
  const auto& shape = qv::venues::venue_module("bybit").spot.fast_tickers->shape;
  qv::venues::FastTickers rows;
  for (auto _ : state) {
    if (!qv::venues::read_fast_tickers(doc, shape, rows)) state.SkipWithError("declined");
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.counters["rows"] = static_cast<double>(rows.rows.size());
}
BENCHMARK(BM_PullVenueDocumentTickers)->Unit(benchmark::kMillisecond);

// The library's own parser on the same text, for comparison.
void BM_ReadVenueDocumentLibrary(benchmark::State& state) {
  const std::string& doc = venue_document();
  for (auto _ : state) {
    qv::Json v = qv::Json::parse(doc);
    benchmark::DoNotOptimize(v);
    state.PauseTiming();
    v = nullptr;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ReadVenueDocumentLibrary)->Unit(benchmark::kMillisecond);

void BM_WriteAnswer(benchmark::State& state) {
  const qv::Json v = answer();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string out = qv::write_json(v);
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_WriteAnswer)->Unit(benchmark::kMicrosecond);

void BM_WriteAnswerSorted(benchmark::State& state) {
  const qv::Json v = answer();
  for (auto _ : state) benchmark::DoNotOptimize(qv::write_sorted(v));
}
BENCHMARK(BM_WriteAnswerSorted)->Unit(benchmark::kMicrosecond);

}  // namespace
