#pragma once
// A pull reader over JSON text for the hot answers (bulk tickers): the caller
// walks objects and arrays and takes the values it needs as tokens, with no
// tree built. It decides only the plain form of JSON; whatever it cannot
// decide (escaped or non-ASCII keys, a byte-order mark, deep nesting, bad
// syntax) makes it decline, and the caller then reads the text with
// parse_json, so refusals and their messages come from one place. A text it
// accepts reads exactly as parse_json reads it; a repeated key is the
// caller's to resolve (the last value wins where parse_json is the model).
//
// Not thread safe; the text must outlive the reader and its tokens.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.hpp"

namespace qv {

// One value as it stands in the text.
struct JsonToken {
  enum class Kind : std::uint8_t { Absent, String, Number, Literal, Array, Object };
  Kind kind = Kind::Absent;
  // String: the content between the quotes, as written; others: the value's text.
  std::string_view text;
  // String only: no escape and no byte above 0x7F, so text is the value itself.
  bool plain = false;

  bool absent() const { return kind == Kind::Absent; }
  bool is_null() const { return kind == Kind::Literal && text == "null"; }
  bool is_plain_string() const { return kind == Kind::String && plain; }
  // The value as parse_json reads it (for a string that is not plain, or a
  // number, a literal or a container). Absent gives null.
  Json json() const;
};

class JsonPull {
 public:
  explicit JsonPull(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // Every call answers false when the text is not in the form the reader
  // decides; the reader is then spent (failed() stays true).
  bool failed() const { return failed_; }

  // The next value opens an object / array.
  bool enter_object();
  bool enter_array();
  // Inside an object: the next member's key (plain ASCII, no escapes), or
  // `done` when the object closed.
  bool next_key(std::string_view& key, bool& done);
  // Inside an array: whether another element follows (`done` when it closed).
  bool next_element(bool& done);
  // The next value as a token; containers are checked through and given whole.
  bool value(JsonToken& out);
  bool skip() {
    JsonToken ignored;
    return value(ignored);
  }
  // Only white space is left.
  bool finish();
  // The first byte of the next value (0 at the end), nothing consumed.
  char peek() {
    ws();
    return p_ < end_ ? *p_ : '\0';
  }

 private:
  bool fail() {
    failed_ = true;
    return false;
  }
  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool string_token(JsonToken& out);
  bool number_token(JsonToken& out);
  bool container(std::size_t depth);
  bool after_member(bool& done, char close);

  const char* p_;
  const char* end_;
  bool failed_ = false;
  bool first_ = true;  // no member or element read yet in the innermost open container
};

}  // namespace qv
