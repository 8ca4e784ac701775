// Decimal speed on 28-digit operands in the process context, and the input gate
// on typical venue texts.
#include <benchmark/benchmark.h>

#include <string>

#include "core/decimal.hpp"
#include "core/input.hpp"

namespace {

const char* kA = "1234567890.123456789012345678";  // 28 digits
const char* kB = "9876543.210987654321098765432";  // 28 digits

qv::Decimal A() { return qv::Decimal(std::string_view(kA)); }
qv::Decimal B() { return qv::Decimal(std::string_view(kB)); }

void BM_Parse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qv::Decimal(std::string_view(kA)));
}
BENCHMARK(BM_Parse);

void BM_Add(benchmark::State& state) {
  const auto a = A(), b = B();
  for (auto _ : state) benchmark::DoNotOptimize(a + b);
}
BENCHMARK(BM_Add);

void BM_AddSameExponent(benchmark::State& state) {
  const qv::Decimal a(std::string_view("67321.50")), b(std::string_view("0.25"));
  for (auto _ : state) benchmark::DoNotOptimize(a + b);
}
BENCHMARK(BM_AddSameExponent);

void BM_Multiply(benchmark::State& state) {
  const auto a = A(), b = B();
  for (auto _ : state) benchmark::DoNotOptimize(a * b);
}
BENCHMARK(BM_Multiply);

void BM_Divide(benchmark::State& state) {
  const auto a = A(), b = B();
  for (auto _ : state) benchmark::DoNotOptimize(a / b);
}
BENCHMARK(BM_Divide);

void BM_ToString(benchmark::State& state) {
  const auto a = A();
  for (auto _ : state) benchmark::DoNotOptimize(a.str());
}
BENCHMARK(BM_ToString);

void BM_Compare(benchmark::State& state) {
  const auto a = A(), b = B();
  for (auto _ : state) benchmark::DoNotOptimize(a < b);
}
BENCHMARK(BM_Compare);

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
