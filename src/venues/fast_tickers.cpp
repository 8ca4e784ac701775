#include "venues/fast_tickers.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "core/input.hpp"
#include "venues/dialect.hpp"

namespace qv::venues {

const JsonToken& FastRow::at(std::size_t i) const {
  if (fields[i].absent()) throw std::out_of_range("ticker field missing");
  return fields[i];
}

bool FastRow::given(std::size_t i) const {
  const JsonToken& v = fields[i];
  if (v.absent() || v.is_null()) return false;
  return !(v.kind == JsonToken::Kind::String && v.text.empty());  // an escape never reads as ""
}

JsonToken FastRow::given_or_null(std::size_t i) const { return given(i) ? fields[i] : JsonToken{}; }

namespace {

// A number token with a fraction and at most 15 significant digits, as the
// text of the same value: the tree value holds the nearest double, whose
// shortest digits are then read, and for so few digits those are the token's
// own with its trailing zeros dropped. Other numbers go through the tree value.
std::optional<std::string_view> short_fraction(std::string_view t) {
  const std::size_t dot = t.find('.');
  if (dot == std::string_view::npos || t.find_first_of("eE") != std::string_view::npos) return std::nullopt;
  std::size_t end = t.size();
  while (end > dot + 1 && t[end - 1] == '0') --end;
  if (end == dot + 1) return std::nullopt;  // a whole value: its text depends on the double's form
  std::size_t first = t.front() == '-' ? 1 : 0;
  while (first < end && (t[first] == '0' || t[first] == '.')) ++first;
  const std::size_t significant = end - first - (first < dot ? 1 : 0);
  if (significant > 15) return std::nullopt;
  return t.substr(0, end);
}

}  // namespace

Decimal dec_token(const JsonToken& value) {
  if (value.is_plain_string()) return dec_text(value.text);
  if (value.kind == JsonToken::Kind::Number)
    if (auto text = short_fraction(value.text)) return dec_text(*text);
  return qv::dec(value.json());
}

namespace {

// A plain text or number token of 1 to `most` ASCII digits after an optional
// minus sign (when `signed_ok`): its value. Every other form goes through the
// tree value, so odd forms keep their one reading and message.
std::optional<std::int64_t> plain_whole(const JsonToken& value, std::size_t most, bool signed_ok) {
  if (!(value.is_plain_string() || value.kind == JsonToken::Kind::Number)) return std::nullopt;
  std::string_view t = value.text;
  const bool negative = signed_ok && !t.empty() && t.front() == '-';
  if (negative) t.remove_prefix(1);
  if (t.empty() || t.size() > most) return std::nullopt;
  std::int64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

}  // namespace

std::optional<std::int64_t> integer_time(const JsonToken& value) {
  // 18 digits at most, as the tree form reads a text time.
  if (auto n = plain_whole(value, 18, true)) return n;
  return venues::integer_time(value.json());
}

std::int64_t source_millis(const JsonToken& value) {
  // Up to 15 digits is always inside the source time's bounds (0 to 10^15).
  if (auto n = plain_whole(value, 15, false)) return *n;
  return venues::source_millis(value.json());
}

JsonToken element_at(const JsonToken& list, std::size_t index) {
  if (list.kind != JsonToken::Kind::Array) throw std::invalid_argument("not a list");
  JsonPull in(list.text);
  in.enter_array();
  for (std::size_t i = 0;; ++i) {
    bool done = false;
    JsonToken item;
    if (!in.next_element(done) || done) break;
    if (!in.value(item)) break;
    if (i == index) return item;
  }
  throw std::out_of_range("list too short");
}

namespace {

class Walk {
 public:
  Walk(std::string_view body, const FastTickerShape& shape, FastTickers& out) : in_(body), shape_(shape), out_(out) {}

  bool run() {
    std::size_t depth = 0;
    while (depth < shape_.path.size() && !shape_.path[depth].empty()) ++depth;
    depth_ = depth;
    if (depth_ == 0) {
      if (!rows()) return false;
    } else if (!object(0)) {
      return false;
    }
    if (!in_.finish() || !found_) return false;
    if (!shape_.envelope_key.empty() && !shape_.envelope_ok(envelope_)) return false;
    if (!shape_.time_key.empty()) {
      if (time_.absent()) return false;  // the strict reader's `at` refuses it
      try {
        out_.response_time = shape_.response_time(time_.json());
      } catch (...) {
        return false;  // the strict path throws the same
      }
    }
    return true;
  }

 private:
  // The members of the object at `level` of the path.
  bool object(std::size_t level) {
    if (!in_.enter_object()) return false;
    for (;;) {
      std::string_view key;
      bool done = false;
      if (!in_.next_key(key, done)) return false;
      if (done) return true;
      if (key == shape_.path[level]) {
        // A repeated key: its last value is the one read.
        found_ = false;
        out_.rows.clear();
        if (shape_.time_level > level) time_ = {};
        if (level + 1 == depth_) {
          if (!rows()) return false;
        } else if (!object(level + 1)) {
          return false;
        }
      } else if (level == 0 && !shape_.envelope_key.empty() && key == shape_.envelope_key) {
        if (!in_.value(envelope_)) return false;
      } else if (level == shape_.time_level && !shape_.time_key.empty() && key == shape_.time_key) {
        if (!in_.value(time_)) return false;
      } else if (!in_.skip()) {
        return false;
      }
    }
  }

  bool rows() {
    found_ = true;
    return shape_.ticker_key.empty() ? keyed_rows() : listed_rows();
  }

  bool listed_rows() {
    if (!in_.enter_array()) return false;
    for (;;) {
      bool done = false;
      if (!in_.next_element(done)) return false;
      if (done) return true;
      FastRow row;
      bool is_object = false;
      if (!row_fields(row, is_object)) return false;
      if (is_object) out_.rows.push_back(row);  // anything else is passed over, as by the adapter
    }
  }

  // Rows keyed by their instrument (a member key cannot be escaped here, so
  // the key is its own text). A key given twice is left to the strict reader,
  // which keeps one row for it.
  bool keyed_rows() {
    if (!in_.enter_object()) return false;
    std::unordered_set<std::string_view> seen;
    for (;;) {
      std::string_view key;
      bool done = false;
      if (!in_.next_key(key, done)) return false;
      if (done) return true;
      if (!seen.insert(key).second) return false;
      FastRow row;
      bool is_object = false;
      if (!row_fields(row, is_object)) return false;
      row.key = JsonToken{JsonToken::Kind::String, key, true};
      if (is_object) out_.rows.push_back(row);
    }
  }

  bool row_fields(FastRow& row, bool& is_object) {
    // Rows are objects in every answer read here; anything else is checked through and passed over.
    if (in_.peek() != '{') {
      is_object = false;
      return in_.skip();
    }
    is_object = true;
    if (!in_.enter_object()) return false;
    for (;;) {
      std::string_view key;
      bool done = false;
      if (!in_.next_key(key, done)) return false;
      if (done) return true;
      JsonToken* slot = nullptr;
      if (!shape_.ticker_key.empty() && same(key, shape_.ticker_key)) {
        slot = &row.key;
      } else {
        for (std::size_t i = 0; i < kFastFields && !shape_.fields[i].empty(); ++i)
          if (same(key, shape_.fields[i])) {
            slot = &row.fields[i];
            break;
          }
      }
      if (slot != nullptr ? !in_.value(*slot) : !in_.skip()) return false;
    }
  }

  // Every member of every row is matched against the field names; names of
  // one length mostly differ in their first byte, which spares a memcmp call.
  static bool same(std::string_view key, std::string_view name) {
    return key.size() == name.size() && !key.empty() && key[0] == name[0] && key == name;
  }

  JsonPull in_;
  const FastTickerShape& shape_;
  FastTickers& out_;
  std::size_t depth_ = 0;
  bool found_ = false;
  JsonToken envelope_;
  JsonToken time_;
};

}  // namespace

bool read_fast_tickers(std::string_view body, const FastTickerShape& shape, FastTickers& out) {
  out.rows.clear();
  out.response_time.reset();
  return Walk(body, shape, out).run();
}

}  // namespace qv::venues
