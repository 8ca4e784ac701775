// The three JSON writers and the shortest double text they share.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace qv {

// Turns a Json tree into text in three layouts that differ only in separators and key order. The
// public writers at the end each hand a Style to write_with, and write_value then appends the tree
// recursively to one output string. Strings pass through write_string, which escapes them and
// checks their UTF-8; finite floats go through shortest_double, which also works alone and spells
// out NaN and the infinities. A value that JSON cannot hold throws JsonError, and the partly built
// text is lost with the exception.
std::string shortest_double(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  // Scientific form of std::to_chars is the shortest round-trip digit string:
  // [-]d[.ddd]e(+|-)XX.
  char buf[64];
  // The result code needs no check: the longest such text, for example -2.2250738585072014e-308,
  // has 24 characters.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t epos = sci.find('e');
  int exp = 0;
  // from_chars rejects a leading plus, so e+05 is read from the 0, while e-05 is read from its
  // minus sign and gives -5.
  std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  // 0.0001 and 1e15 are still written out in positional form; 1e-05 and 1e+16 keep the scientific
  // one.
  if (exp < -4 || exp >= 16) return std::string(sci);

  std::string_view mant = sci.substr(0, epos);
  std::string out;
  if (!mant.empty() && mant.front() == '-') {
    out.push_back('-');
    mant.remove_prefix(1);
  }
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  // The point belongs after exp + 1 digits. 1500 has digits 15 and exp 3, so it gets two zeros and
  // becomes 1500.0; 12.5 has digits 125 and exp 1, so it splits after 12. The added .0 keeps a
  // whole double distinct from an integer.
  if (exp >= 0) {
    const std::size_t int_len = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, int_len);
      out.push_back('.');
      out.append(digits, int_len, std::string::npos);
    }
  } else {
    out += "0.";
    // 0.00125 is 1.25e-03: two zeros go between the point and the digits 125.
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  }
  return out;
}

namespace {

// One Style serves the whole tree, so sorting applies at every depth. The views do not own their
// text, which must outlive the write; the callers pass literals.
struct Style {
  std::string_view item_sep;
  std::string_view key_sep;
  bool sorted;
};

// Length of the valid UTF-8 sequence at s[i] (0 when invalid): shortest form
// only, no surrogates, nothing above U+10FFFF.
std::size_t utf8_length(const std::string& s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  const std::size_t left = s.size() - i;
  const auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  // Lead bytes C0 and C1 could only encode ASCII in two bytes, so the range starts at C2. Testing
  // left first keeps cont from reading past the end.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    // E0 80..9F would be a long form of something below U+0800, and ED A0..BF would be a
    // surrogate.
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    // F0 80..8F would encode less than U+10000, and F4 90 would already be U+110000.
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// Bytes written as they are without further look: printable ASCII except " and \.
constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  // Bytes from 0x80 up stay false, which is what sends them to the UTF-8 check in write_string.
  // 0x7F is true and is copied raw.
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

void write_string(std::string& out, const std::string& s) {
  static const char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    // Copy the run of characters that need no escape in one go.
    std::size_t j = i;
    while (j < s.size() && kPlain[static_cast<unsigned char>(s[j])]) ++j;
    out.append(s, i, j - i);
    i = j;
    if (i == s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Valid multibyte characters are copied unescaped, so the output is UTF-8 rather than pure
    // ASCII.
    if (c >= 0x80) {
      const std::size_t n = utf8_length(s, i);
      if (n == 0) throw JsonError("JSON: текст не в кодировке UTF-8");
      out.append(s, i, n);
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

template <typename Int>
void write_int(std::string& out, Int v) {
  // Both 64-bit extremes, -9223372036854775808 and 18446744073709551615, take 20 characters, so
  // the conversion cannot run out of room.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// Recurses once per nesting level, so stack use grows with the depth of the value. Signed and
// unsigned integers are read separately because values above the int64 maximum fit only the
// unsigned type.
void write_value(std::string& out, const Json& v, const Style& st) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: write_int(out, v.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: write_int(out, v.get<std::uint64_t>()); return;
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      // Must come before shortest_double, which would return NaN or Infinity as bare words that
      // are not JSON.
      if (!std::isfinite(d)) throw JsonError("JSON: NaN и бесконечность не записываются");
      out += shortest_double(d);
      return;
    }
    case Json::value_t::string: write_string(out, v.get_ref<const std::string&>()); return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& item : v) {
        if (!first) out += st.item_sep;
        first = false;
        write_value(out, item, st);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      const auto& obj = v.get_ref<const Json::object_t&>();
      out.push_back('{');
      // Both orderings below write members through this lambda, so they cannot differ in
      // punctuation or escaping.
      const auto member = [&](const std::string& key, const Json& val, bool first) {
        if (!first) out += st.item_sep;
        write_string(out, key);
        out += st.key_sep;
        write_value(out, val, st);
      };
      // Sorts pointers, which leaves the const object untouched and copies no members. With fewer
      // than two members there is nothing to order.
      if (st.sorted && obj.size() > 1) {
        // Byte order of UTF-8 equals code-point order.
        std::vector<const Json::object_t::value_type*> items;
        items.reserve(obj.size());
        for (const auto& kv : obj) items.push_back(&kv);
        // std::string compares its chars as unsigned bytes, so a key starting with C3 sorts after
        // one starting with z (7A).
        std::sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->first < b->first; });
        for (std::size_t k = 0; k < items.size(); ++k) member(items[k]->first, items[k]->second, k == 0);
      } else {
        bool first = true;
        for (const auto& kv : obj) {
          member(kv.first, kv.second, first);
          first = false;
        }
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  throw JsonError("JSON: значение этого типа не записывается");
}

std::string write_with(const Json& value, const Style& st) {
  std::string out;
  write_value(out, value, st);
  return out;
}

}  // namespace

// Members come in the object's own iteration order, for example {"a": 1, "b": 2}.
std::string write_json(const Json& value) { return write_with(value, {", ", ": ", false}); }
std::string write_packed(const Json& value) { return write_with(value, {",", ":", false}); }
// Objects with the same members give the same text whatever order they iterate in, nested ones
// included. Numbers keep their type: 1 and 1.0 still differ.
std::string write_sorted(const Json& value) { return write_with(value, {",", ":", true}); }

}  // namespace qv
