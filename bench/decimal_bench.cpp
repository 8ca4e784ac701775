// Decimal speed on 28-digit operands in the process context, and the input gate
// on typical venue texts. The operations Python's C decimal module also times
// (bench/reference_decimal.py, same operands) carry x_reference: its time over ours.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <map>
#include <sstream>
#include <string>

#include "core/decimal.hpp"
#include "core/input.hpp"
#include "reference.hpp"

namespace {

// Nanoseconds per operation of the reference, by operation name.
double reference_ns(const std::string& op) {
  static const std::map<std::string, double> times = [] {
    std::map<std::string, double> out;
    std::istringstream said(qv::bench::run_reference("reference_decimal.py", ""));
    std::string name;
    double ns = 0;
    while (said >> name >> ns) out[name] = ns;
    return out;
  }();
  return times.at(op);
}

// The machine is shared, so each of these runs five times and reports its best
// time (the _min row) and best ratio (x_reference of the _max row), as the
// reference reports the best of five runs.
void best_of_five(benchmark::internal::Benchmark* b) {
  b->Repetitions(5)->ReportAggregatesOnly(true);
  b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
  b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

// Runs body in the benchmark loop and sets x_reference against the reference's op.
template <class Body>
void versus_reference(benchmark::State& state, const std::string& op, Body&& body) {
  const double reference = reference_ns(op);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) body();
  const double ours = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                      static_cast<double>(state.iterations());
  state.counters["reference_ns"] = reference;
  state.counters["x_reference"] = reference / ours;
}

const char* kA = "1234567890.123456789012345678";  // 28 digits
const char* kB = "9876543.210987654321098765432";  // 28 digits

qv::Decimal A() { return qv::Decimal(std::string_view(kA)); }
qv::Decimal B() { return qv::Decimal(std::string_view(kB)); }

void BM_Parse(benchmark::State& state) {
  versus_reference(state, "parse", [] { benchmark::DoNotOptimize(qv::Decimal(std::string_view(kA))); });
}
BENCHMARK(BM_Parse)->Apply(best_of_five);

void BM_Add(benchmark::State& state) {
  const auto a = A(), b = B();
  versus_reference(state, "add", [&] { benchmark::DoNotOptimize(a + b); });
}
BENCHMARK(BM_Add)->Apply(best_of_five);

void BM_AddSameExponent(benchmark::State& state) {
  const qv::Decimal a(std::string_view("67321.50")), b(std::string_view("0.25"));
  for (auto _ : state) benchmark::DoNotOptimize(a + b);
}
BENCHMARK(BM_AddSameExponent);

void BM_Multiply(benchmark::State& state) {
  const auto a = A(), b = B();
  versus_reference(state, "multiply", [&] { benchmark::DoNotOptimize(a * b); });
}
BENCHMARK(BM_Multiply)->Apply(best_of_five);

void BM_Divide(benchmark::State& state) {
  const auto a = A(), b = B();
  versus_reference(state, "divide", [&] { benchmark::DoNotOptimize(a / b); });
}
BENCHMARK(BM_Divide)->Apply(best_of_five);

void BM_ToString(benchmark::State& state) {
  const auto a = A();
  versus_reference(state, "to_string", [&] { benchmark::DoNotOptimize(a.str()); });
}
BENCHMARK(BM_ToString)->Apply(best_of_five);

void BM_Compare(benchmark::State& state) {
  const auto a = A(), b = B();
  versus_reference(state, "compare", [&] { benchmark::DoNotOptimize(a < b); });
}
BENCHMARK(BM_Compare)->Apply(best_of_five);

void BM_Quantize(benchmark::State& state) {
  const auto a = A();
  const qv::Decimal step(std::string_view("0.01"));
  for (auto _ : state) benchmark::DoNotOptimize(a.quantize(step));
}
BENCHMARK(BM_Quantize);

// The same operations with coefficients beyond 128 bits (the GMP path).
void BM_MultiplyLong(benchmark::State& state) {
  const qv::Decimal a(std::string_view("123456789012345678901234567890123456789012345678901234567890"));
  const qv::Decimal b(std::string_view("987654321098765432109876543210987654321098765432109876543210"));
  for (auto _ : state) benchmark::DoNotOptimize(a * b);
}
BENCHMARK(BM_MultiplyLong);

void BM_DecVenueText(benchmark::State& state) {
  const char* texts[] = {"0.00001234", "67321.5", "1500.25000000"};
  const qv::Json values[] = {texts[0], texts[1], texts[2]};
  const auto& v = values[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(qv::dec(v));
}
BENCHMARK(BM_DecVenueText)->Arg(0)->Arg(1)->Arg(2);

void BM_DecJsonFloat(benchmark::State& state) {
  const qv::Json v = 67321.5;
  for (auto _ : state) benchmark::DoNotOptimize(qv::dec(v));
}
BENCHMARK(BM_DecJsonFloat);

}  // namespace
