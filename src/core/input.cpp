#include "core/input.hpp"

#include <gmp.h>

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"

namespace qv {

namespace {

constexpr const char* kNotNumber = "Ожидалось конечное число.";
constexpr const char* kBadNumber = "Некорректное число.";
constexpr const char* kOutOfRange = "Число вне допустимого диапазона.";

// Code points of the digit zero of every script with decimal digits (each
// followed by its digits one to nine).
constexpr char32_t kDigitZeros[] = {
    0x30,    0x660,   0x6f0,   0x7c0,   0x966,   0x9e6,   0xa66,   0xae6,   0xb66,   0xbe6,   0xc66,
    0xce6,   0xd66,   0xde6,   0xe50,   0xed0,   0xf20,   0x1040,  0x1090,  0x17e0,  0x1810,  0x1946,
    0x19d0,  0x1a80,  0x1a90,  0x1b50,  0x1bb0,  0x1c40,  0x1c50,  0xa620,  0xa8d0,  0xa900,  0xa9d0,
    0xa9f0,  0xaa50,  0xabf0,  0xff10,  0x104a0, 0x10d30, 0x11066, 0x110f0, 0x11136, 0x111d0, 0x112f0,
    0x11450, 0x114d0, 0x11650, 0x116c0, 0x11730, 0x118e0, 0x11950, 0x11c50, 0x11d50, 0x11da0, 0x11f50,
    0x16a60, 0x16ac0, 0x16b50, 0x1d7ce, 0x1d7d8, 0x1d7e2, 0x1d7ec, 0x1d7f6, 0x1e140, 0x1e2f0, 0x1e4f0,
    0x1e950, 0x1fbf0};

int digit_value(char32_t cp) {
  for (char32_t zero : kDigitZeros)
    if (cp >= zero && cp < zero + 10) return static_cast<int>(cp - zero);
  return -1;
}

bool is_space(char32_t cp) {
  switch (cp) {
    case 0x9: case 0xa: case 0xb: case 0xc: case 0xd: case 0x1c: case 0x1d: case 0x1e: case 0x1f: case 0x20:
    case 0x85: case 0xa0: case 0x1680: case 0x2028: case 0x2029: case 0x202f: case 0x205f: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200a;
  }
}

// Decodes one UTF-8 sequence at s[i]; returns false on malformed input.
bool next_code_point(std::string_view s, std::size_t& i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    ++i;
    return true;
  }
  int len;
  char32_t min;
  if ((b0 & 0xe0) == 0xc0) {
    len = 2, cp = b0 & 0x1f, min = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    len = 3, cp = b0 & 0x0f, min = 0x800;
  } else if ((b0 & 0xf8) == 0xf0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (i + static_cast<std::size_t>(len) > s.size()) return false;
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xc0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
  i += static_cast<std::size_t>(len);
  return true;
}

// Underscores dropped, digits of any script as ASCII digits, white space at
// the ends removed; nothing else outside ASCII is part of a number.
bool to_ascii_number(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    if (!next_code_point(text, i, cp)) return false;
    if (cp == '_') continue;
    if (cp > 0 && cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (is_space(cp)) {
      out.push_back(' ');
    } else if (const int d = digit_value(cp); d >= 0) {
      out.push_back(static_cast<char>('0' + d));
    } else {
      return false;
    }
  }
  auto space = [](char c) { return c == ' ' || (c >= 0x9 && c <= 0xd) || (c >= 0x1c && c <= 0x1f); };
  std::size_t b = 0, e = out.size();
  while (b < e && space(out[b])) ++b;
  while (e > b && space(out[e - 1])) --e;
  out = out.substr(b, e - b);
  return true;
}

bool plain_ascii_number(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
    if (!ok) return false;
  }
  return true;
}

Decimal parse_text(std::string_view text) {
  // The usual venue text parses as it stands. Whatever the grammar takes is
  // ASCII without spaces or underscores, which normalising would leave alone.
  Decimal d;  // the one result, built in place
  if (Decimal::parse(text, d)) return d;
  std::string ascii;
  std::string_view refused = text;
  if (!plain_ascii_number(text)) {
    if (!to_ascii_number(text, ascii)) throw UserError(kBadNumber);
    if (Decimal::parse(ascii, d)) return d;
    refused = ascii;
  }
  // An exponent too large to hold is still a number, just out of range.
  Context wide;
  wide.traps = 0;
  wide.precision = 1;
  (void)Decimal::from_string(refused, wide);
  throw UserError(wide.flags & cond::ConversionSyntax ? kBadNumber : kOutOfRange);
}

const Decimal& limit_magnitude() {
  static const Decimal limit(1'000'000'000'000'000LL);
  return limit;
}

void check_range(const Decimal& d) {
  if (!d.is_finite()) throw UserError(kOutOfRange);
  if (!d.is_zero()) {
    const std::int64_t adj = d.adjusted();
    if (adj > 15) throw UserError(kOutOfRange);
    if (adj == 15) {
      Context ctx;  // 28 digits, half-even; the exponent is far inside the range
      const Decimal rounded = Decimal::abs(d, ctx);
      if (rounded > limit_magnitude()) throw UserError(kOutOfRange);
    }
  }
  if (d.exponent() < -18) throw UserError(kOutOfRange);
}

Decimal checked(Decimal d) {
  check_range(d);
  return d;
}

}  // namespace

Bound::Bound(std::string_view text) : text_(text), value_(dec_text(text)) {}

Decimal dec_text(std::string_view text) {
  Decimal d = parse_text(text);
  // A coefficient has no more digits than its text has bytes, so the usual
  // text is seen to lie within 10^15 without counting them.
  const bool surely_in_range =
      d.is_finite() && d.exponent() >= -18 && d.exponent() + static_cast<std::int64_t>(text.size()) <= 15;
  if (!surely_in_range) check_range(d);
  return d;
}

Decimal dec(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
    case Json::value_t::null:
      throw UserError(kNotNumber);
    case Json::value_t::string:
      return dec_text(value.get_ref<const std::string&>());
    case Json::value_t::number_integer:
      return checked(Decimal(value.get<std::int64_t>()));
    case Json::value_t::number_unsigned:
      return checked(Decimal(value.get<std::uint64_t>()));
    case Json::value_t::number_float: {
      const double x = value.get<double>();
      if (!std::isfinite(x)) throw UserError(kOutOfRange);
      return checked(parse_text(shortest_double(x)));
    }
    default:
      throw UserError(kBadNumber);
  }
}

Decimal bounded(const Json& value, Bound low, Bound high, std::string_view name) {
  Decimal result = dec(value);
  if (result < low.value() || result > high.value())
    throw UserError(std::string(name) + ": допустимо от " + low.text() + " до " + high.text() + ".");
  return result;
}

std::int64_t integer(const Json& value, Bound low, Bound high, std::string_view name) {
  const Decimal result = bounded(value, std::move(low), std::move(high), name);
  if (result != result.to_integral()) throw UserError(std::string(name) + ": требуется целое число.");
  return result.to_int64();
}

std::int64_t whole_number(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>());
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    std::size_t used = 0;
    long long parsed = 0;
    try {
      parsed = std::stoll(text, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used == text.size() && used > 0) return parsed;
  }
  throw std::runtime_error("expected a whole number");
}

Decimal floor_step(const Decimal& value, const Decimal& step) {
  const Decimal q = value / step;
  return q.to_integral(Rounding::Down) * step;
}

Decimal common_step(const Decimal& first, const Decimal& second) {
  const int places = std::max({0, -static_cast<int>(first.exponent()), -static_cast<int>(second.exponent())});
  std::string power(static_cast<std::size_t>(places) + 1, '0');
  power[0] = '1';
  const Decimal scale(power);
  auto integral_digits = [](const Decimal& value) { return value.quantize(Decimal(1), Rounding::Down).str(); };
  mpz_t a, b, m;
  mpz_init_set_str(a, integral_digits(first * scale).c_str(), 10);
  mpz_init_set_str(b, integral_digits(second * scale).c_str(), 10);
  mpz_init(m);
  mpz_lcm(m, a, b);
  std::string digits(mpz_sizeinbase(m, 10) + 2, '\0');
  mpz_get_str(digits.data(), 10, m);
  digits.resize(std::char_traits<char>::length(digits.c_str()));
  mpz_clears(a, b, m, nullptr);
  return Decimal(digits) / scale;
}

Decimal amount(const Json& value, Bound low, Bound high) {
  return bounded(value, std::move(low), std::move(high), "Числовое значение");
}

}  // namespace qv
