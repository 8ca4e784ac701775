// The pull reader: delimits and checks tokens, decodes nothing itself. Plain
// strings are handed over as they are written; every other value is decoded by
// parse_json on its own text, so both readers agree on what a value means.
#include "core/json_pull.hpp"

#include <string>

namespace qv {

namespace {

// Far below parse_json's limit, so that a text nested deeper is left to it.
constexpr std::size_t kMaxDepth = 64;

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Json JsonToken::json() const {
  switch (kind) {
    case Kind::Absent:
      return Json();
    case Kind::String:
      if (plain) return Json(std::string(text));
      return parse_json(std::string_view(text.data() - 1, text.size() + 2));
    default:
      return parse_json(text);
  }
}

bool JsonPull::string_token(JsonToken& out) {
  const char* start = ++p_;
  bool plain = true;
  for (;;) {
    if (p_ == end_) return fail();
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') break;
    if (c < 0x20) return fail();
    if (c == '\\') {
      if (end_ - p_ < 2) return fail();
      plain = false;
      p_ += 2;
      continue;
    }
    if (c >= 0x80) plain = false;
    ++p_;
  }
  out.kind = JsonToken::Kind::String;
  out.text = std::string_view(start, static_cast<std::size_t>(p_ - start));
  out.plain = plain;
  ++p_;
  if (!plain) {
    // Escapes and UTF-8 are checked by the strict reader itself.
    try {
      (void)parse_json(std::string_view(start - 1, out.text.size() + 2));
    } catch (const JsonError&) {
      return fail();
    }
  }
  return true;
}

bool JsonPull::number_token(JsonToken& out) {
  const char* start = p_;
  if (*p_ == '-') ++p_;
  if (p_ == end_ || !digit(*p_)) return fail();
  if (*p_ == '0') {
    ++p_;
  } else {
    while (p_ < end_ && digit(*p_)) ++p_;
  }
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_ || !digit(*p_)) return fail();
    while (p_ < end_ && digit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_ || !digit(*p_)) return fail();
    while (p_ < end_ && digit(*p_)) ++p_;
  }
  out.kind = JsonToken::Kind::Number;
  out.text = std::string_view(start, static_cast<std::size_t>(p_ - start));
  out.plain = false;
  return true;
}

// Checks one container through, p_ on its opening bracket.
bool JsonPull::container(std::size_t depth) {
  if (depth > kMaxDepth) return fail();
  const char close = *p_ == '{' ? '}' : ']';
  ++p_;
  ws();
  if (p_ < end_ && *p_ == close) {
    ++p_;
    return true;
  }
  for (;;) {
    ws();
    if (close == '}') {
      JsonToken key;
      if (p_ == end_ || *p_ != '"' || !string_token(key)) return fail();
      ws();
      if (p_ == end_ || *p_ != ':') return fail();
      ++p_;
      ws();
    }
    if (p_ == end_) return fail();
    if (*p_ == '{' || *p_ == '[') {
      if (!container(depth + 1)) return false;
    } else {
      JsonToken item;
      if (!value(item)) return false;
    }
    ws();
    if (p_ == end_) return fail();
    if (*p_ == ',') {
      ++p_;
      continue;
    }
    if (*p_ == close) {
      ++p_;
      return true;
    }
    return fail();
  }
}

bool JsonPull::value(JsonToken& out) {
  if (failed_) return false;
  ws();
  if (p_ == end_) return fail();
  const auto literal = [&](std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return fail();
    out.kind = JsonToken::Kind::Literal;
    out.text = std::string_view(p_, word.size());
    out.plain = false;
    p_ += word.size();
    return true;
  };
  switch (*p_) {
    case '"':
      return string_token(out);
    case '{':
    case '[': {
      const char* start = p_;
      out.kind = *p_ == '{' ? JsonToken::Kind::Object : JsonToken::Kind::Array;
      if (!container(1)) return false;
      out.text = std::string_view(start, static_cast<std::size_t>(p_ - start));
      out.plain = false;
      return true;
    }
    case 't': return literal("true");
    case 'f': return literal("false");
    case 'n': return literal("null");
    case 'N': return literal("NaN");
    case 'I': return literal("Infinity");
    case '-':
      if (end_ - p_ > 1 && p_[1] == 'I') return literal("-Infinity");
      return number_token(out);
    default:
      if (digit(*p_)) return number_token(out);
      return fail();
  }
}

bool JsonPull::enter_object() {
  if (failed_) return false;
  ws();
  if (p_ == end_ || *p_ != '{') return fail();
  ++p_;
  first_ = true;
  return true;
}

bool JsonPull::enter_array() {
  if (failed_) return false;
  ws();
  if (p_ == end_ || *p_ != '[') return fail();
  ++p_;
  first_ = true;
  return true;
}

// Before a member or element: the separator, or the close of the container.
bool JsonPull::after_member(bool& done, char close) {
  done = false;
  ws();
  if (p_ == end_) return fail();
  if (*p_ == close) {
    ++p_;
    done = true;
    first_ = false;  // the container just closed is a member of its parent
    return true;
  }
  if (!first_) {
    if (*p_ != ',') return fail();
    ++p_;
    ws();
  }
  first_ = false;
  return true;
}

bool JsonPull::next_key(std::string_view& key, bool& done) {
  if (failed_) return false;
  const bool first = first_;
  if (!after_member(done, '}')) return false;
  if (done) return true;
  if (!first && p_ < end_ && *p_ == '}') return fail();  // a comma before the close
  if (p_ == end_ || *p_ != '"') return fail();
  const char* start = ++p_;
  while (p_ < end_) {
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') break;
    if (c < 0x20 || c == '\\' || c >= 0x80) return fail();  // keys in any other form go to the strict reader
    ++p_;
  }
  if (p_ == end_) return fail();
  key = std::string_view(start, static_cast<std::size_t>(p_ - start));
  ++p_;
  ws();
  if (p_ == end_ || *p_ != ':') return fail();
  ++p_;
  return true;
}

bool JsonPull::next_element(bool& done) {
  if (failed_) return false;
  const bool first = first_;
  if (!after_member(done, ']')) return false;
  if (!done && !first && p_ < end_ && *p_ == ']') return fail();
  return true;
}

bool JsonPull::finish() {
  if (failed_) return false;
  ws();
  if (p_ != end_) return fail();
  return true;
}

}  // namespace qv
