#pragma once
// The one JSON value model of the system and its reader and writers.
// Objects keep their keys in insertion order; integers stay exact to 64 bits;
// NaN and the infinities are representable as doubles so the reader's literals
// reach the decimal input rules, which refuse them.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qv {

using Json = nlohmann::ordered_json;

// A syntax error of the reader; what() names what was wrong and where.
struct JsonError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct JsonReadOptions {
  bool unique_keys = false;     // refuse a key given twice (backup files) instead of keeping the last
  std::size_t max_depth = 512;  // nesting limit of arrays and objects
};

// UTF-8 input (invalid UTF-8 refused), an optional leading byte-order mark, the
// literals NaN, Infinity and -Infinity; throws JsonError.
// - \u escapes of a lone surrogate half are refused (they name no character).
// - Integers stay exact as int64, else uint64; larger ones and every number with
//   a fraction or exponent become the correctly rounded double (beyond the
//   double range: an infinity, or zero when too small).
// - A repeated key keeps its first position and takes the last value;
//   unique_keys refuses it instead.
// - The message reads "Некорректный JSON: <what> (строка L, столбец C, символ N)",
//   line and column from 1 and the character offset from 0.
// - Nesting is read recursively, so keep max_depth modest (thousands, not millions).
Json parse_json(std::string_view text, const JsonReadOptions& options = {});

// The API frame's form: ", " and ": " separators, non-ASCII as itself, keys in
// built order, no line breaks. NaN and infinities throw JsonError.
std::string write_json(const Json& value);

// Compact (",", ":"), keys in built order: the LAN protocol.
std::string write_packed(const Json& value);

// Compact with keys sorted by code point at every level: backups and fingerprints.
std::string write_sorted(const Json& value);

// Shortest text that reads back as the same double, in the layout the decimal
// input rules use: plain with at least one fractional digit for 1e-4 <= |x| < 1e16,
// otherwise mantissa, 'e', sign and at least two exponent digits.
std::string shortest_double(double value);

}  // namespace qv
