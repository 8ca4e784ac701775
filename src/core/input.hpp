#pragma once
// The gate through which untrusted numbers enter: JSON values become exact
// decimals or whole numbers, refused with Russian messages for the user.
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/decimal.hpp"
#include "core/json.hpp"

namespace qv {

inline const Decimal ZERO{0};
inline const Decimal ONE{1};

// A range bound, shown in messages exactly as the caller gave it.
class Bound {
 public:
  Bound(const char* text) : Bound(std::string_view(text)) {}  // NOLINT
  Bound(const std::string& text) : Bound(std::string_view(text)) {}  // NOLINT
  Bound(std::string_view text);  // NOLINT
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  Bound(T value) : text_(std::to_string(value)), value_(value) {}  // NOLINT
  Bound(const Decimal& value) : text_(value.str()), value_(value) {}  // NOLINT

  const std::string& text() const { return text_; }
  const Decimal& value() const { return value_; }

 private:
  std::string text_;
  Decimal value_;
};

// Texts, whole numbers and floating-point numbers (through their shortest
// round-trip text) become exact decimals; booleans, null, containers, bad
// syntax, non-finite values, magnitudes above 10^15 and exponents below -18
// throw UserError.
Decimal dec(const Json& value);
// The same rules for a bare text (as if it arrived as a JSON string).
Decimal dec_text(std::string_view text);

// dec(value) within [low, high] inclusive.
Decimal bounded(const Json& value, Bound low, Bound high, std::string_view name);

// bounded(...) that must also be a whole number.
std::int64_t integer(const Json& value, Bound low, Bound high, std::string_view name);

// A whole number given as a JSON integer or as a text of digits (venues send
// times both ways). Anything else throws std::runtime_error (an internal failure).
std::int64_t whole_number(const Json& value);

// Rounds value down (toward zero) to a multiple of step; keeps step's exponent.
// A zero step throws ArithmeticError.
Decimal floor_step(const Decimal& value, const Decimal& step);

// Least common multiple of two positive quantity steps, in the finer step's decimal places.
Decimal common_step(const Decimal& first, const Decimal& second);

// bounded(...) named "Числовое значение".
Decimal amount(const Json& value, Bound low = "0", Bound high = "1000000000");

}  // namespace qv
