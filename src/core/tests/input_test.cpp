#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include "core/errors.hpp"
#include "core/input.hpp"

using qv::Decimal;
using qv::Json;

namespace {

const char* kNotNumber = "Ожидалось конечное число.";
const char* kBad = "Некорректное число.";
const char* kRange = "Число вне допустимого диапазона.";

// The text of dec's result, or the message it failed with.
std::string outcome(const Json& v) {
  try {
    return qv::dec(v).str();
  } catch (const qv::UserError& e) {
    return e.what();
  }
}

template <class F>
std::string message(F f) {
  try {
    f();
  } catch (const qv::UserError& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace

TEST(Input, DecTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Json in;
    const char* want;
  } cases[] = {
      {true, kNotNumber},
      {false, kNotNumber},
      {nullptr, kNotNumber},
      {Json::array({1}), kBad},
      {Json::object({{"a", 1}}), kBad},
      {"abc", kBad},
      {"1,5", kBad},
      {"1 000", kBad},
      {"", kBad},
      {"   ", kBad},
      {"___", kBad},
      {"0x10", kBad},
      {"1e", kBad},
      {"\xE2\x88\x92" "5", kBad},  // U+2212 minus sign is not ours
      {"\xff", kBad},              // not UTF-8
      {"NaN", kRange},
      {"Infinity", kRange},
      {"-inf", kRange},
      {"sNaN", kRange},
      {"iNfInItY", kRange},
      {nan, kRange},
      {inf, kRange},
      {-inf, kRange},
      // grammar
      {"1.50", "1.50"},
      {"1e3", "1E+3"},
      {" 2 ", "2"},
      {"\t\n2\r", "2"},
      {"\xC2\xA0" "7\xE3\x80\x80", "7"},  // no-break and ideographic spaces
      {"+5", "5"},
      {"-0", "-0"},
      {".5", "0.5"},
      {"5.", "5"},
      {"1_000_000", "1000000"},
      {"_1__0.5_e_1_", "105"}, {"1_2.5_0", "12.50"},
      {"\xD9\xA1\xD9\xA2\xD9\xA3", "123"},                          // Arabic-Indic
      {"\xEF\xBC\x94\xEF\xBC\x92.\xEF\xBC\x95", "42.5"},           // fullwidth
      {"\xE0\xA5\xAF\xE0\xA5\xA6", "90"},                          // Devanagari
      // whole numbers in digits, floats through their shortest text
      {Json(std::int64_t{-123}), "-123"},
      {Json(std::uint64_t{999999999999999}), "999999999999999"},
      {0.1, "0.1"},
      {100.0, "100.0"},
      {1e-05, "0.00001"},
      {1.5e-07, "1.5E-7"},
      {0.30000000000000004, "0.30000000000000004"},
      {1e16, kRange},
      {1e-19, kRange},
      {Json(std::uint64_t{18446744073709551615ULL}), kRange},
      // range and exponent rules, in their order
      {"1000000000000000", "1000000000000000"},
      {"1000000000000001", kRange},
      {"-1000000000000000.5", kRange},
      {"1000000000000000.0000000000001", "1000000000000000.0000000000001"},
      {"999999999999999.99999999999999", "999999999999999.99999999999999"},
      {"1E+16", kRange},
      {"1e99999999999999999999999", kRange},
      {"0.000000000000000001", "1E-18"},
      {"0.0000000000000000001", kRange},
      {"1E-19", kRange},
      {"0.1000000000000000000", kRange},
      {"0E-19", kRange},
      {"0E+20", "0E+20"},
      // where the text's length alone shows the value in range, and just past it
      {"0", "0"},
      {"0.000", "0.000"},
      {"-0.0000000000000000000", kRange},
      {"999999999999999", "999999999999999"},
      {"9999999999999999", kRange},
      {"1e11", "1E+11"},
      {"1e15", "1E+15"},
      {"2e15", kRange},
      {"1.000000000000001e15", kRange},
      {"0001000000000000000", "1000000000000000"},
      {"1000000000000000.000000000000000000", "1000000000000000.000000000000000000"},
      {"1000000000000000.000000000001", kRange},  // 28 digits: the rounding to them keeps the excess
      {"999999999999999.999999999999999999", "999999999999999.999999999999999999"},
      {"12345678901234.123456", "12345678901234.123456"},  // 20 digits across the point
      {"0.123456789012345678", "0.123456789012345678"},
      {"0.1234567890123456789", kRange},
      {"00000000000000000000.5", "0.5"},
      {"\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA7\xD9\xA8", "12345678"},  // 16 bytes, 8 digits
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.in), c.want) << c.in.dump();
}

TEST(Input, BoundedEchoesBoundsAsGiven) {
  EXPECT_EQ(message([] { qv::bounded(5, 10, 1000000, "Капитал"); }), "Капитал: допустимо от 10 до 1000000.");
  EXPECT_EQ(message([] { qv::bounded("2e9", "0", "1e9", "Лимит"); }), "Лимит: допустимо от 0 до 1e9.");
  EXPECT_EQ(message([] { qv::bounded("-1", Decimal(std::string_view("0.50")), 3, "Шаг"); }),
            "Шаг: допустимо от 0.50 до 3.");
  EXPECT_EQ(qv::bounded(10, 10, 1000000, "Капитал").str(), "10");             // bounds are inclusive
  EXPECT_EQ(qv::bounded("1000000.000", 10, 1000000, "Капитал").str(), "1000000.000");
  EXPECT_EQ(message([] { qv::bounded(true, 0, 1, "x"); }), kNotNumber);       // dec's failures first
  EXPECT_EQ(message([] { qv::amount("-1"); }), "Числовое значение: допустимо от 0 до 1000000000.");
  EXPECT_EQ(message([] { qv::amount("1000000000.01"); }), "Числовое значение: допустимо от 0 до 1000000000.");
  EXPECT_EQ(qv::amount(250.5).str(), "250.5");
}

TEST(Input, Integer) {
  EXPECT_EQ(qv::integer("3.0", 0, 10, "Уровни"), 3);
  EXPECT_EQ(qv::integer("1e3", 0, 10000, "Уровни"), 1000);
  EXPECT_EQ(qv::integer(-7, -10, 10, "Уровни"), -7);
  EXPECT_EQ(message([] { qv::integer("2.5", 0, 10, "Уровни"); }), "Уровни: требуется целое число.");
  EXPECT_EQ(message([] { qv::integer("20.5", 0, 10, "Уровни"); }), "Уровни: допустимо от 0 до 10.");
}

TEST(Input, FloorStep) {
  auto D = [](const char* s) { return Decimal(std::string_view(s)); };
  struct Case {
    const char* v;
    const char* step;
    const char* want;
  } cases[] = {{"-1.5", "1", "-1"},        {"10", "0.5", "10"},        {"123.456", "0.5", "123.0"},
               {"7", "100", "0"},          {"1.23456", "0.001", "1.234"}, {"1.23456", "0.0010", "1.2340"},
               {"12", "0.25", "12.00"},    {"0.99999", "0.1", "0.9"}};
  for (const auto& c : cases) EXPECT_EQ(qv::floor_step(D(c.v), D(c.step)).str(), c.want) << c.v << " " << c.step;
  EXPECT_THROW(qv::floor_step(D("5"), D("0")), qv::ArithmeticError);
  EXPECT_THROW(qv::floor_step(D("0"), D("0")), qv::ArithmeticError);
}

TEST(Input, CommonStep) {
  const std::vector<std::tuple<const char*, const char*, const char*>> steps = {
      {"0.02", "0.03", "0.06"}, {"0.010", "0.001", "0.01"}, {"1", "0.5", "1"},
      {"0.001", "0.01", "0.01"}, {"1E-8", "0.000001", "0.000001"}, {"4", "6", "12"}};
  for (const auto& [a, b, want] : steps)
    EXPECT_EQ(qv::common_step(Decimal(a), Decimal(b)).str(), want) << a << " " << b;
}

TEST(Input, Constants) {
  EXPECT_EQ(qv::ZERO.str(), "0");
  EXPECT_EQ(qv::ONE.str(), "1");
  EXPECT_EQ(qv::ONE.exponent(), 0);
}
