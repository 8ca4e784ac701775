// The process-context behaviour other modules rely on; the arithmetic itself is
// covered case by case by the conformance files run through dectest.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/decimal.hpp"
#include "core/errors.hpp"

using qv::Decimal;
using qv::Rounding;

namespace {
Decimal D(const char* s) { return Decimal(std::string_view(s)); }

// Reproducible random numbers for the cross-checks (xorshift64).
auto xorshift(std::uint64_t seed) {
  return [seed]() mutable {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
}
}  // namespace

TEST(Decimal, PlainTextForm) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"1.50", "1.50"},     {"1E3", "1E+3"},         {"10", "10"},         {"0.000001", "0.000001"},
               {"0.0000001", "1E-7"}, {"0.00000010", "1.0E-7"}, {"0E-8", "0E-8"},     {"-0", "-0"},
               {"2E1", "2E+1"},       {"+5", "5"},             {".5", "0.5"},        {"5.", "5"},
               {"-1.23E-10", "-1.23E-10"}, {"123456789012345.123456789012345678", "123456789012345.123456789012345678"},
               {"inf", "Infinity"},   {"-INFINITY", "-Infinity"}, {"nan", "NaN"},    {"sNaN12", "sNaN12"}};
  for (const auto& c : cases) EXPECT_EQ(D(c.in).str(), c.out) << c.in;
}

TEST(Decimal, BadSyntax) {
  for (const char* s : {"", "abc", "1,5", "1 000", " 1", "0x10", "1e", "e5", ".", "+", "1..2", "--1", "Infinit"}) {
    EXPECT_FALSE(Decimal::parse(s).has_value()) << s;
    EXPECT_THROW(Decimal(std::string_view(s)), qv::ArithmeticError) << s;
  }
}

TEST(Decimal, ProcessContextArithmetic) {
  struct Case {
    Decimal got;
    const char* want;
  } cases[] = {
      {D("1.5") + D("1.5"), "3.0"},
      {D("1.00") * 3, "3.00"},
      {D("10") / 4, "2.5"},
      {D("10") / 2, "5"},
      {D("10") / D("0.5"), "2E+1"},
      {Decimal(1) / 3, "0.3333333333333333333333333333"},
      {Decimal(2) / 3, "0.6666666666666666666666666667"},
      {D("1E+28") + 1, "1.000000000000000000000000000E+28"},       // rounded to 28 digits
      {D("0.5") - D("0.5"), "0.0"},
      {-D("0"), "0"},
      {-D("1.20"), "-1.20"},
      {D("-7.5").abs(), "7.5"},
      {D("123456789012345.123456789012345678") + 0, "123456789012345.1234567890123"},
      {D("9999999999999999999999999999") * D("9999999999999999999999999999"),
       "9.999999999999999999999999998E+55"},
      {D("2.5").to_integral(), "2"},
      {D("3.5").to_integral(), "4"},
      {D("-2.5").to_integral(Rounding::Floor), "-3"},
      {D("-2.5").to_integral(Rounding::Down), "-2"},
      {D("1E+5").to_integral(), "1E+5"},
      {D("1.23456").quantize(D("0.001")), "1.235"},
      {D("1.2345").quantize(D("0.001")), "1.234"},
      {D("1.2345").quantize(D("0.001"), Rounding::HalfUp), "1.235"},
      {D("7").quantize(D("0.00")), "7.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got.str(), c.want);
}

TEST(Decimal, FailingConditionsThrow) {
  EXPECT_THROW(Decimal(1) / 0, qv::ArithmeticError);
  EXPECT_THROW(Decimal(0) / 0, qv::ArithmeticError);
  EXPECT_THROW(D("9E+999999") * 10, qv::ArithmeticError);
  EXPECT_THROW(D("Infinity") - D("Infinity"), qv::ArithmeticError);
  EXPECT_THROW(D("1").quantize(D("1E-30")), qv::ArithmeticError);  // needs more than 28 digits
  EXPECT_THROW(D("sNaN") + 1, qv::ArithmeticError);
  // Underflow passes quietly.
  EXPECT_EQ((D("1E-999999") / D("1E+20")).str(), "1E-1000019");
  EXPECT_EQ((D("1E-999999") / D("1E+100")).str(), "0E-1000026");
}

TEST(Decimal, ComparesNumerically) {
  EXPECT_EQ(D("1.50"), D("1.5"));
  EXPECT_EQ(D("-0"), D("0.000"));
  EXPECT_NE(D("1.50").str(), D("1.5").str());
  EXPECT_LT(D("-1"), D("-0.5"));
  EXPECT_LT(D("0.999999999999999999999999999999999"), 1);
  EXPECT_GT(D("1E+3"), D("999.99"));
  EXPECT_LT(D("-Infinity"), D("-1E+999999999"));
  EXPECT_FALSE(D("NaN") == D("NaN"));
  EXPECT_FALSE(D("NaN") < 1);
  EXPECT_FALSE(D("NaN") >= 1);
}

TEST(Decimal, WholeNumbersAndAccessors) {
  EXPECT_EQ(D("-12.9").to_int64(), -12);
  EXPECT_EQ(D("1E+3").to_int64(), 1000);
  EXPECT_EQ(D("9223372036854775807").to_int64(), INT64_MAX);
  EXPECT_EQ(D("-9223372036854775808").to_int64(), INT64_MIN);
  EXPECT_THROW(D("9223372036854775808").to_int64(), qv::ArithmeticError);
  EXPECT_THROW(D("1E+19").to_int64(), qv::ArithmeticError);
  EXPECT_THROW(D("NaN").to_int64(), qv::ArithmeticError);
  EXPECT_EQ(Decimal(INT64_MIN).str(), "-9223372036854775808");
  EXPECT_EQ(Decimal(UINT64_MAX).str(), "18446744073709551615");
  const Decimal d = D("-1.2300");
  EXPECT_EQ(d.exponent(), -4);
  EXPECT_EQ(d.adjusted(), 0);
  EXPECT_TRUE(d.is_negative());
  EXPECT_TRUE(D("-0").is_negative());
  EXPECT_TRUE(D("0E+5").is_zero());
  EXPECT_FALSE(D("Infinity").is_finite());
  // Long coefficients copy and move like short ones.
  Decimal big = D("123456789012345678901234567890123456789012345678901234567890");
  Decimal copy = big;
  Decimal moved = std::move(copy);
  copy = moved;
  moved = Decimal(1);
  EXPECT_EQ(copy.str(), big.str());
  EXPECT_EQ(moved.str(), "1");
}

// The parser gathers digits in 19-digit words while it scans and hands
// coefficients past 38 digits to GMP: every length around those edges, with
// leading zeros and the point at every place, against the digits as written.
TEST(Decimal, ParsesEveryDigitLayout) {
  auto next = xorshift(0x9e3779b97f4a7c15ULL);
  Decimal reused = D("123456789012345678901234567890123456789012345678901234567890");  // long: released on reuse
  for (int length = 1; length <= 45; ++length) {
    for (int variant = 0; variant < 4; ++variant) {
      std::string digits;
      for (int k = 0; k < length; ++k) digits.push_back(static_cast<char>('0' + next() % 10));
      if (variant == 1) digits.assign(static_cast<std::size_t>(length), '9');
      if (variant == 2) digits.replace(0, std::min<std::size_t>(digits.size(), 20), std::min(length, 20), '0');
      if (variant == 3) digits.assign(static_cast<std::size_t>(length), '0');
      std::string want = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
      if (want.empty()) want = "0";
      for (int point = 0; point <= length; ++point) {
        const bool neg = (point + variant) % 3 == 0;
        const std::int64_t e = point % 5 == 0 ? -7 : 0;
        std::string text = (neg ? "-" : (point % 4 == 1 ? "+" : "")) + digits.substr(0, static_cast<std::size_t>(point));
        if (point < length || point % 2) text += "." + digits.substr(static_cast<std::size_t>(point));
        if (e) text += "e" + std::to_string(e);
        auto expect = [&](const Decimal& d) {
          ASSERT_EQ(d.coefficient(), want) << text;
          ASSERT_EQ(d.exponent(), e - (length - point)) << text;
          ASSERT_EQ(d.is_negative(), neg) << text;
        };
        ASSERT_TRUE(Decimal::parse(text, reused)) << text;
        expect(reused);
        const auto once = Decimal::parse(text);
        ASSERT_TRUE(once.has_value()) << text;
        expect(*once);
      }
    }
  }
  EXPECT_FALSE(Decimal::parse("1.2.3", reused));
}

// The short text writer against the general path's (GMP digits laid out
// around the point) at every coefficient length below 2^128, the lengths where
// its 16-digit blocks begin and end, and exponents that put the point at every
// place, before the digits (0.00123), and into exponent form both ways.
TEST(Decimal, ShortTextAgreesWithGeneralPath) {
  auto next = xorshift(0x2545f4914f6cdd1dULL);
  const std::int64_t exponents[] = {0, 1, 2, 7, 999999, -999999, -1000026, 1000000000000000000, -1000000000000000000};
  auto check = [&](const std::string& text) {
    const Decimal d{std::string_view(text)};
    const std::string fast = d.str(), fast_digits = d.coefficient();
    qv::detail::set_short_paths(false);
    const std::string general = d.str(), general_digits = d.coefficient();
    qv::detail::set_short_paths(true);
    ASSERT_EQ(fast, general) << text;
    ASSERT_EQ(fast_digits, general_digits) << text;
  };
  for (int length = 1; length <= 39; ++length) {
    for (int i = 0; i < 12; ++i) {
      std::string digits;
      for (int k = 0; k < length; ++k) digits.push_back(static_cast<char>('0' + next() % 10));
      if (i == 0) digits.assign(static_cast<std::size_t>(length), '9');
      if (i == 1) digits = "1" + std::string(static_cast<std::size_t>(length - 1), '0');
      if (i == 2) digits[0] = '0';  // one digit shorter, after a zero
      if (length == 39 && digits > "340282366920938463463374607431768211455") digits[0] = '1';  // below 2^128
      const std::string sign = i % 2 ? "-" : "";
      for (std::int64_t e = -(length + 8); e <= 1; ++e) check(sign + digits + "E" + std::to_string(e));
      for (std::int64_t e : exponents) check(sign + digits + "E" + std::to_string(e));
    }
  }
  for (const char* text : {"0", "-0", "0E-7", "-0E-6", "0E+3", "0.00000", "340282366920938463463374607431768211455E-20"}) {
    check(text);
  }
}

// The short-coefficient paths must agree with the general path digit for digit
// and flag for flag; the conformance files check the general path.
TEST(Decimal, ShortPathsAgreeWithGeneralPath) {
  auto next = xorshift(0x9e3779b97f4a7c15ULL);
  // Random digits, and the shapes where wide division and rounding go wrong:
  // runs of nines, powers of ten and their neighbours, coefficients near 2^64
  // and 2^128.
  auto random_coefficient = [&]() -> std::string {
    const int digits = 1 + static_cast<int>(next() % 39);
    switch (next() % 8) {
      case 0: return std::string(static_cast<std::size_t>(digits), '9');
      case 1: return "1" + std::string(static_cast<std::size_t>(digits - 1), '0');
      case 2: return "1" + std::string(static_cast<std::size_t>(digits - 1), '0') + "1";
      case 3: return next() % 2 ? "18446744073709551615" : "18446744073709551616";
      case 4: return next() % 2 ? "340282366920938463463374607431768211455" : "170141183460469231731687303715884105727";
      default: break;
    }
    std::string s;
    for (int i = 0; i < digits; ++i) s.push_back(static_cast<char>('0' + (i == 0 && next() % 8 ? 1 + next() % 9 : next() % 10)));
    return s;
  };
  auto random_decimal = [&] {
    std::string digits = random_coefficient();
    const std::string s = (next() % 4 == 0 ? "-" : "") + digits + "E" + std::to_string(static_cast<int>(next() % 50) - 35);
    const Decimal d{std::string_view(s)};
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    EXPECT_EQ(d.coefficient(), digits) << s;  // the short digit writer
    return d;
  };
  const qv::Rounding modes[] = {Rounding::HalfEven, Rounding::Down,   Rounding::Up05,     Rounding::Ceiling,
                                Rounding::Floor,    Rounding::HalfUp, Rounding::HalfDown, Rounding::Up};
  for (int i = 0; i < 30000; ++i) {
    const Decimal a = random_decimal(), b = random_decimal();
    qv::Context base;
    base.traps = 0;
    base.rounding = modes[i % 8];
    base.precision = i % 3 == 0 ? 28 : 1 + static_cast<std::int64_t>(next() % 37);
    auto both = [&](auto op, const char* name) {
      qv::Context fast = base, general = base;
      const std::string f = op(fast).str();
      qv::detail::set_short_paths(false);
      const std::string g = op(general).str();
      qv::detail::set_short_paths(true);
      ASSERT_EQ(f, g) << name << " " << a << " " << b << " precision " << base.precision;
      ASSERT_EQ(fast.flags, general.flags) << name << " " << a << " " << b;
    };
    both([&](qv::Context& c) { return Decimal::add(a, b, c); }, "add");
    both([&](qv::Context& c) { return Decimal::subtract(a, b, c); }, "subtract");
    both([&](qv::Context& c) { return Decimal::multiply(a, b, c); }, "multiply");
    both([&](qv::Context& c) { return Decimal::divide(a, b, c); }, "divide");
    both([&](qv::Context& c) { return Decimal::compare(a, b, c); }, "compare");
    both([&](qv::Context& c) { return Decimal::quantize(a, b, c); }, "quantize");
    both([&](qv::Context& c) { return Decimal::to_integral(a, c, true); }, "tointegralx");
    // The operators have kernels of their own for the process context.
    auto process = [&](const Decimal& fast, auto op, const char* name) {
      qv::Context general;
      qv::detail::set_short_paths(false);
      const std::string g = op(general).str();
      qv::detail::set_short_paths(true);
      ASSERT_EQ(fast.str(), g) << name << " " << a << " " << b;
    };
    process(a + b, [&](qv::Context& c) { return Decimal::add(a, b, c); }, "+");
    process(a - b, [&](qv::Context& c) { return Decimal::subtract(a, b, c); }, "-");
    process(a * b, [&](qv::Context& c) { return Decimal::multiply(a, b, c); }, "*");
    if (!b.is_zero()) process(a / b, [&](qv::Context& c) { return Decimal::divide(a, b, c); }, "/");
    qv::detail::set_short_paths(false);
    const auto order = a <=> b;
    const bool equal = a == b;
    qv::detail::set_short_paths(true);
    ASSERT_TRUE((a <=> b) == order && (a == b) == equal) << a << " <=> " << b;
  }
}

// Where the operators' kernels hand over to the general path or carry into a
// new digit: the edges of the exponent range, of 128 bits and of 28 digits.
TEST(Decimal, OperatorsAgreeWithGeneralPathAtEdges) {
  const char* pairs[][2] = {
      {"9999999999999999999999999999", "1"},          // the sum reaches 10^28
      {"99999999999999999999999999995", "0"},         // 29 digits, half: carries
      {"12345678901234567890123456785", "0.5"},       // half below the last kept digit
      {"340282366920938463463374607431768211455", "1"},  // 2^128 - 1: the sum leaves 128 bits
      {"340282366920938463463374607431768211455", "340282366920938463463374607431768211455"},
      {"18446744073709551615", "18446744073709551616"},  // 2^64 - 1 and 2^64
      {"1", "18446744073709551615"},
      {"1", "18446744073709551616"},
      {"9999999999999999999999999999", "9999999999999999999999999999"},
      {"10", "4"},
      {"1", "1024"},  // exact quotients: trailing zeros stripped in steps of 16, 8, 4, 2, 1
      {"3E+40", "3E+5"},
      {"1E+10", "1E-30"},
      {"1E+999960", "10"},  // results at the top of the range
      {"1E+999961", "10"},
      {"9.999999999999999999999999999E+999999", "1"},
      {"1E-999999", "10"},  // and at the bottom, subnormal
      {"1E-999998", "1E+1"},
      {"1.5E-999999", "2"},
  };
  for (const auto& p : pairs) {
    const Decimal a = D(p[0]), b = D(p[1]);
    auto general = [&](auto op) {
      qv::Context ctx;
      ctx.traps = 0;
      qv::detail::set_short_paths(false);
      const std::string g = op(ctx).str();
      qv::detail::set_short_paths(true);
      return g;
    };
    auto fast = [&](auto op) {
      try {
        return op().str();
      } catch (const qv::ArithmeticError&) {
        return std::string("Infinity");  // overflow in the process context
      }
    };
    for (int swap = 0; swap < 2; ++swap) {
      const Decimal& x = swap ? b : a;
      const Decimal& y = swap ? a : b;
      const auto g = [&](auto f) { return general([&](qv::Context& c) { return f(x, y, c); }); };
      EXPECT_EQ(fast([&] { return x + y; }), g(Decimal::add)) << x << " + " << y;
      EXPECT_EQ(fast([&] { return x - y; }), g(Decimal::subtract)) << x << " - " << y;
      EXPECT_EQ(fast([&] { return x * y; }), g(Decimal::multiply)) << x << " * " << y;
      if (!y.is_zero()) {
        EXPECT_EQ(fast([&] { return x / y; }), g(Decimal::divide)) << x << " / " << y;
      }
    }
  }
}
