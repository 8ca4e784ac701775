// The pull reader: delimits and checks tokens, decodes nothing itself. Plain
// strings are handed over as they are written; every other value is decoded by
// parse_json on its own text, so both readers agree on what a value means.
#include "core/json_pull.hpp"

#include <string>

#if defined(__SSE2__) && !defined(QV_JSON_PULL_SCALAR)
#include <emmintrin.h>
#define QV_JSON_PULL_SSE2 1
#endif

namespace qv {

namespace {

// Far below parse_json's limit, so that a text nested deeper is left to it.
constexpr std::size_t kMaxDepth = 64;

bool digit(char c) { return c >= '0' && c <= '9'; }

// Inside a string: a byte that ends a run of plain text ('"', '\\', a
// control byte or one above 0x7F).
bool stops_run(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

// The first byte in [p, end) that stops a plain run, or end. The bulk
// answers are mostly short plain strings, so the reader's time goes here.
// QV_JSON_PULL_SCALAR keeps the byte loop alone (to compare the two).
const char* run_end(const char* p, const char* end) {
#ifdef QV_JSON_PULL_SSE2
  // Sixteen bytes at a time while they all lie inside the text, the rest one
  // by one. A signed compare reads bytes above 0x7F as negative, so one test
  // below 0x20 finds them and the control bytes together.
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
    if (const int mask = _mm_movemask_epi8(hit); mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  while (p < end && !stops_run(static_cast<unsigned char>(*p))) ++p;
  return p;
}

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
    p_ = run_end(p_, end_);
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
    plain = false;  // a byte above 0x7F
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
  p_ = run_end(p_, end_);
  if (p_ == end_ || *p_ != '"') return fail();  // keys in any other form go to the strict reader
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
