#pragma once
// The bulk ticker answer read straight from its text with the pull reader, no
// tree built. A venue describes where its rows stand and which fields its
// reader takes; the reader declines (answers false) whenever the text is not
// in the plain form it decides, and the adapter then reads the same text
// through parse_json and the module's `tickers`, which stay the model: what
// this reader accepts must read exactly as they read it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/json_pull.hpp"

namespace qv::venues {

constexpr std::size_t kFastFields = 8;

// One ticker row: the instrument key and the tokens of the venue's fields
// (absent where the row lacks them), the last of a repeated key winning.
struct FastRow {
  JsonToken key;
  std::array<JsonToken, kFastFields> fields;

  const JsonToken& at(std::size_t i) const;  // std::out_of_range when absent, as Json::at
  bool given(std::size_t i) const;           // there, neither null nor ""
  JsonToken given_or_null(std::size_t i) const;  // the field when given, else absent
};

// A row's values as the venue's `ticker_values` gives them; an absent or null
// size means the venue gives none.
struct FastValues {
  JsonToken bid;
  JsonToken ask;
  JsonToken bid_qty;
  JsonToken ask_qty;
  std::optional<std::int64_t> source_time;
};

struct FastTickerShape {
  std::string_view ticker_key;  // row field naming the instrument; empty: the rows are an object keyed by it
  std::array<std::string_view, kFastFields> fields;
  std::array<std::string_view, 2> path;  // keys from the root to the rows; none: the root is the row list
  std::string_view envelope_key;         // root member telling the venue's error envelope; empty: none
  bool (*envelope_ok)(const JsonToken& value) = nullptr;  // its token (absent when missing) shows a good answer
  std::string_view time_key;   // member holding the answer's time; empty: none
  std::size_t time_level = 0;  // 0: a root member, 1: a member of path[0]
  // The answer's time as `tickers` reads it; throws as it does.
  std::optional<std::int64_t> (*response_time)(const Json& value) = nullptr;
};

struct FastTickerReader {
  // The one GET the module's `tickers` makes (at most one parameter).
  std::string_view path;
  std::string_view param_key;
  std::string_view param_value;
  FastTickerShape shape;
  // The row's values as the module's `ticker_values` reads them; throws as it does.
  FastValues (*values)(const FastRow& row, std::optional<std::int64_t> response_time);
};

struct FastTickers {
  std::vector<FastRow> rows;
  std::optional<std::int64_t> response_time;
};

// False when the text is left to the strict reader.
bool read_fast_tickers(std::string_view body, const FastTickerShape& shape, FastTickers& out);

// Token forms of the helpers in dialect.hpp, with the same results and throws.
Decimal dec_token(const JsonToken& value);
std::optional<std::int64_t> integer_time(const JsonToken& value);
std::int64_t source_millis(const JsonToken& value);

// The element at `index` of a list token, as Json::at reads it (throws for
// anything but a list long enough).
JsonToken element_at(const JsonToken& list, std::size_t index);

}  // namespace qv::venues
