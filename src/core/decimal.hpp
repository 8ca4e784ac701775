#pragma once
// Exact decimal numbers of the General Decimal Arithmetic: a sign, an integer
// coefficient of any length and an exponent, plus the special values. The
// operators compute in the one process context (28 digits, half-even); the
// static functions taking a Context serve any precision, rounding and range.
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace qv {

enum class Rounding { Ceiling, Down, Floor, HalfDown, HalfEven, HalfUp, Up, Up05 };

// Conditions of the arithmetic; several may be raised by one operation.
namespace cond {
inline constexpr std::uint32_t Clamped = 1u << 0;
inline constexpr std::uint32_t ConversionSyntax = 1u << 1;
inline constexpr std::uint32_t DivisionByZero = 1u << 2;
inline constexpr std::uint32_t DivisionImpossible = 1u << 3;
inline constexpr std::uint32_t DivisionUndefined = 1u << 4;
inline constexpr std::uint32_t Inexact = 1u << 5;
inline constexpr std::uint32_t InsufficientStorage = 1u << 6;
inline constexpr std::uint32_t InvalidContext = 1u << 7;
inline constexpr std::uint32_t InvalidOperation = 1u << 8;
inline constexpr std::uint32_t Overflow = 1u << 9;
inline constexpr std::uint32_t Rounded = 1u << 10;
inline constexpr std::uint32_t Subnormal = 1u << 11;
inline constexpr std::uint32_t Underflow = 1u << 12;
// Everything that is a form of invalid operation.
inline constexpr std::uint32_t AnyInvalid =
    ConversionSyntax | DivisionImpossible | DivisionUndefined | InsufficientStorage | InvalidContext | InvalidOperation;
}  // namespace cond

struct Context {
  std::int64_t precision = 28;
  Rounding rounding = Rounding::HalfEven;
  std::int64_t emax = 999999;
  std::int64_t emin = -999999;
  bool clamp = false;
  // Conditions that throw ArithmeticError; the forms of invalid operation are
  // trapped through cond::InvalidOperation.
  std::uint32_t traps = cond::InvalidOperation | cond::DivisionByZero | cond::Overflow;
  std::uint32_t flags = 0;  // conditions raised so far

  std::int64_t etiny() const { return emin - precision + 1; }
  std::int64_t etop() const { return emax - precision + 1; }
  // Records a condition and throws when it is trapped.
  void raise(std::uint32_t conditions);
};

namespace detail {
struct BigCoef;
// Conformance runs switch the short-coefficient paths off to check the general
// path on the same cases; everything else leaves them on.
void set_short_paths(bool enabled);
}  // namespace detail

class Decimal {
 public:
  constexpr Decimal() : small_{0, 0} {}
  // Whole numbers of any integer type convert implicitly and exactly.
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= 8)
  constexpr Decimal(T value)  // NOLINT
      : small_{magnitude(value), 0}, neg_(value < 0) {}
  explicit Decimal(std::string_view text);  // exact; ArithmeticError on bad syntax
  Decimal(const Decimal& other);
  Decimal(Decimal&& other) noexcept;
  Decimal& operator=(const Decimal& other);
  Decimal& operator=(Decimal&& other) noexcept;
  ~Decimal() {
    if (is_big_) release();
  }

  // Exact parse of the standard numeric grammar; nullopt on bad syntax.
  static std::optional<Decimal> parse(std::string_view text);
  // The same into out, without the optional's copy; out is unspecified when false.
  static bool parse(std::string_view text, Decimal& out);
  static Decimal infinity(bool negative = false);
  static Decimal nan();

  // To-scientific-string: the plain text form (1.50, 1E+3, 0E-8, -0).
  std::string str() const;
  std::string eng() const;  // to-engineering-string

  // Process context arithmetic (28 digits, half-even); failures throw ArithmeticError.
  friend Decimal operator+(const Decimal& a, const Decimal& b);
  friend Decimal operator-(const Decimal& a, const Decimal& b);
  friend Decimal operator*(const Decimal& a, const Decimal& b);
  friend Decimal operator/(const Decimal& a, const Decimal& b);
  Decimal operator-() const;
  Decimal& operator+=(const Decimal& b) { return *this = *this + b; }
  Decimal& operator-=(const Decimal& b) { return *this = *this - b; }
  Decimal& operator*=(const Decimal& b) { return *this = *this * b; }
  Decimal& operator/=(const Decimal& b) { return *this = *this / b; }
  Decimal abs() const;

  // Numeric comparison (1.50 == 1.5, -0 == 0); NaN is unordered and unequal.
  friend bool operator==(const Decimal& a, const Decimal& b);
  friend std::partial_ordering operator<=>(const Decimal& a, const Decimal& b);

  // Rounds to exponent 0 by r; not limited by the precision.
  Decimal to_integral(Rounding r = Rounding::HalfEven) const;
  // Rounds to exp_like's exponent by r; ArithmeticError when the result would
  // need more than 28 digits.
  Decimal quantize(const Decimal& exp_like, Rounding r = Rounding::HalfEven) const;
  std::int64_t to_int64() const;  // truncates toward zero; ArithmeticError if out of range
  double to_double() const;
  // A double within a few units in its last place, without the text round trip
  // of to_double: for estimates that exact arithmetic settles afterwards.
  double approx_double() const;

  bool is_zero() const { return kind_ == kFinite && !is_big_ && (small_.lo | small_.hi) == 0; }
  bool is_negative() const { return neg_; }  // sign bit, also for -0
  bool is_finite() const { return kind_ == kFinite; }
  bool is_infinite() const { return kind_ == kInf; }
  bool is_nan() const { return kind_ == kNaN || kind_ == kSNaN; }
  bool is_snan() const { return kind_ == kSNaN; }
  std::int64_t exponent() const { return exp_; }
  std::int64_t adjusted() const;  // exponent of the most significant digit
  std::int64_t digits() const;    // number of coefficient digits (payload digits for NaN)
  std::string coefficient() const;  // the coefficient's decimal digits

  // The operations of the standard under an explicit context.
  static Decimal from_string(std::string_view text, Context& ctx);  // converts and rounds
  static Decimal add(const Decimal& a, const Decimal& b, Context& ctx);
  static Decimal subtract(const Decimal& a, const Decimal& b, Context& ctx);
  static Decimal multiply(const Decimal& a, const Decimal& b, Context& ctx);
  static Decimal divide(const Decimal& a, const Decimal& b, Context& ctx);
  static Decimal compare(const Decimal& a, const Decimal& b, Context& ctx);
  static Decimal abs(const Decimal& a, Context& ctx);
  static Decimal minus(const Decimal& a, Context& ctx);
  static Decimal plus(const Decimal& a, Context& ctx);
  static Decimal quantize(const Decimal& a, const Decimal& b, Context& ctx);
  static Decimal to_integral(const Decimal& a, Context& ctx, bool exact_flags);
  // Integral powers only; nullopt when the exponent is not a whole number.
  static std::optional<Decimal> power_integral(const Decimal& a, const Decimal& b, Context& ctx);

 private:
  friend struct DecimalAccess;
  friend struct DecimalParser;
  template <class T>
  static constexpr std::uint64_t magnitude(T v) {
    if constexpr (std::is_signed_v<T>) {
      return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    } else {
      return static_cast<std::uint64_t>(v);
    }
  }
  // A coefficient below 2^128 as two 64-bit halves.
  struct alignas(16) Short {
    std::uint64_t lo;
    std::uint64_t hi;
  };
  enum Kind : std::uint8_t { kFinite = 0, kInf = 1, kNaN = 2, kSNaN = 3 };
  void release();
  std::string rare_str() const;  // str() of specials and long coefficients

  union {
    Short small_;           // coefficient below 2^128
    detail::BigCoef* big_;     // longer coefficients
  };
  std::int64_t exp_ = 0;
  Kind kind_ = kFinite;
  bool neg_ = false;
  bool is_big_ = false;
};

std::ostream& operator<<(std::ostream& out, const Decimal& value);

// The process context: 28 digits, half-even, exponents -999999..999999,
// invalid operation, division by zero and overflow throw.
inline Context process_context() { return Context{}; }

}  // namespace qv
