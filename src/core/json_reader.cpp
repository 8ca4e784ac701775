// The JSON reader: strict JSON plus the literals NaN, Infinity and -Infinity,
// building qv::Json directly so integers stay exact and repeated keys follow
// our own policy.
//
// Decisions:
// - Input must be UTF-8; invalid sequences (overlong forms, encoded surrogates,
//   code points above U+10FFFF) are refused, in strings as elsewhere. A \u
//   escape of a lone surrogate half is refused too: it names no character.
// - One leading UTF-8 byte-order mark is skipped; places count from after it.
// - Integers (no fraction, no exponent) become int64 when they fit, else
//   uint64, else a double; every other number is the correctly rounded double,
//   and one beyond the double range is an infinity (or zero when too small).
// - A repeated key keeps its first position and takes the last value, unless
//   unique_keys asks to refuse it.
// - Errors name the problem and its place: line and column counted in
//   characters from 1, and the character offset from 0.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace qv {
namespace {

// Objects with more members than this get a hash index for the repeated-key
// check; ordered_json itself only searches linearly.
constexpr std::size_t kIndexFrom = 16;

class Reader {
 public:
  Reader(std::string_view text, const JsonReadOptions& opt)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), opt_(opt) {}

  Json run() {
    if (end_ - p_ >= 3 && static_cast<unsigned char>(p_[0]) == 0xEF &&
        static_cast<unsigned char>(p_[1]) == 0xBB && static_cast<unsigned char>(p_[2]) == 0xBF) {
      p_ += 3;
      begin_ = p_;  // places are counted in the text after the mark
    }
    skip_ws();
    Json out;
    value(out);
    skip_ws();
    if (p_ != end_) fail("лишние данные после значения");
    return out;
  }

 private:
  [[noreturn]] void fail(const char* what) { fail_at(what, p_); }

  [[noreturn]] void fail_at(const std::string& what, const char* at) {
    std::size_t line = 1, column = 1, chars = 0;
    for (const char* q = begin_; q < at && q < end_; ++q) {
      const unsigned char c = static_cast<unsigned char>(*q);
      if ((c & 0xC0) == 0x80) continue;  // continuation byte: same character
      ++chars;
      if (c == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    throw JsonError("Некорректный JSON: " + what + " (строка " + std::to_string(line) + ", столбец " +
                    std::to_string(column) + ", символ " + std::to_string(chars) + ")");
  }

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool take(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) >= word.size() && std::string_view(p_, word.size()) == word) {
      p_ += word.size();
      return true;
    }
    return false;
  }

  void value(Json& out) {
    if (p_ == end_) fail("ожидалось значение");
    switch (*p_) {
      case '{': object(out); return;
      case '[': array(out); return;
      case '"': {
        std::string s;
        string(s);
        out = std::move(s);
        return;
      }
      case 't':
        if (take("true")) { out = true; return; }
        break;
      case 'f':
        if (take("false")) { out = false; return; }
        break;
      case 'n':
        if (take("null")) { out = nullptr; return; }
        break;
      case 'N':
        if (take("NaN")) { out = std::numeric_limits<double>::quiet_NaN(); return; }
        break;
      case 'I':
        if (take("Infinity")) { out = std::numeric_limits<double>::infinity(); return; }
        break;
      case '-':
        if (take("-Infinity")) { out = -std::numeric_limits<double>::infinity(); return; }
        number(out);
        return;
      default:
        if (*p_ >= '0' && *p_ <= '9') {
          number(out);
          return;
        }
    }
    fail("ожидалось значение");
  }

  void enter(const char* at) {
    if (++depth_ > opt_.max_depth) fail_at("слишком глубокая вложенность", at);
  }

  void array(Json& out) {
    enter(p_);
    ++p_;
    out = Json::array();
    auto& arr = out.get_ref<Json::array_t&>();
    skip_ws();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      --depth_;
      return;
    }
    for (;;) {
      skip_ws();
      arr.emplace_back();
      value(arr.back());
      skip_ws();
      if (p_ < end_ && *p_ == ',') {
        ++p_;
        continue;
      }
      if (p_ < end_ && *p_ == ']') {
        ++p_;
        break;
      }
      fail("ожидалась запятая или «]»");
    }
    --depth_;
  }

  // Members are gathered on a shared scratch stack and moved into the object
  // once it is complete: growing a vector of pair<const string, Json> in place
  // copies every value at each reallocation, since the const key cannot move.
  void object(Json& out) {
    enter(p_);
    ++p_;
    const std::size_t base = members_.size();
    std::unordered_map<std::string, std::size_t> index;  // filled only for large objects
    skip_ws();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
    } else {
      for (;;) {
        skip_ws();
        if (p_ == end_ || *p_ != '"') fail("ожидалось имя поля в двойных кавычках");
        const char* key_at = p_;
        std::string key;
        string(key);
        skip_ws();
        if (p_ == end_ || *p_ != ':') fail("ожидалось «:»");
        ++p_;
        skip_ws();
        Json member;
        value(member);

        const std::size_t count = members_.size() - base;
        std::size_t found = count;
        if (count < kIndexFrom) {
          for (std::size_t i = 0; i < count; ++i)
            if (members_[base + i].first == key) {
              found = i;
              break;
            }
        } else {
          if (index.empty())
            for (std::size_t i = 0; i < count; ++i) index.emplace(members_[base + i].first, i);
          if (auto it = index.find(key); it != index.end()) found = it->second;
        }
        if (found < count) {
          if (opt_.unique_keys) fail_at("повторяющееся поле \"" + shorten(key) + "\"", key_at);
          members_[base + found].second = std::move(member);  // last value wins, first position kept
        } else {
          if (!index.empty()) index.emplace(key, count);
          members_.emplace_back(std::move(key), std::move(member));
        }
        skip_ws();
        if (p_ < end_ && *p_ == ',') {
          ++p_;
          continue;
        }
        if (p_ < end_ && *p_ == '}') {
          ++p_;
          break;
        }
        fail("ожидалась запятая или «}»");
      }
    }
    out = Json::object();
    auto& obj = out.get_ref<Json::object_t&>();
    obj.reserve(members_.size() - base);
    // Straight onto the underlying vector: keys are already known to be distinct.
    for (std::size_t i = base; i < members_.size(); ++i)
      obj.emplace_back(std::move(members_[i].first), std::move(members_[i].second));
    members_.resize(base);
    --depth_;
  }

  // A key quoted in a message: at most 60 characters.
  static std::string shorten(const std::string& key) {
    std::size_t i = 0, chars = 0;
    while (i < key.size() && chars < 60) {
      ++i;
      while (i < key.size() && (static_cast<unsigned char>(key[i]) & 0xC0) == 0x80) ++i;
      ++chars;
    }
    return i < key.size() ? key.substr(0, i) + "…" : key;
  }

  unsigned hex4(const char* at) {
    if (end_ - at < 4) fail_at("некорректная последовательность \\u", at - 2);
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = at[i];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else fail_at("некорректная последовательность \\u", at - 2);
    }
    return v;
  }

  static void put_utf8(std::string& s, unsigned cp) {
    if (cp < 0x80) {
      s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Length of the valid UTF-8 sequence at q, 0 when invalid.
  std::size_t utf8_at(const char* q) const {
    const auto b = [&](std::ptrdiff_t k) { return static_cast<unsigned char>(q[k]); };
    const auto cont = [&](std::ptrdiff_t k) { return (b(k) & 0xC0) == 0x80; };
    const std::ptrdiff_t left = end_ - q;
    const unsigned char c = b(0);
    if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      if (left < 3 || !cont(1) || !cont(2)) return 0;
      if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0)) return 0;
      return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
      if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) >= 0x90)) return 0;
      return 4;
    }
    return 0;
  }

  void string(std::string& s) {
    const char* start = p_;
    ++p_;
    for (;;) {
      // Copy the run of plain characters in one go.
      const char* run = p_;
      while (p_ < end_) {
        const unsigned char c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      s.append(run, p_);
      if (p_ == end_) fail_at("незакрытая строка", start);
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return;
      }
      if (c < 0x20) fail("управляющий символ внутри строки");
      if (c >= 0x80) {
        const std::size_t n = utf8_at(p_);
        if (n == 0) fail("текст не в кодировке UTF-8");
        s.append(p_, n);
        p_ += n;
        continue;
      }
      // Backslash.
      const char* esc = p_;
      if (end_ - p_ < 2) fail_at("незакрытая строка", start);
      const char e = p_[1];
      p_ += 2;
      switch (e) {
        case '"': s.push_back('"'); break;
        case '\\': s.push_back('\\'); break;
        case '/': s.push_back('/'); break;
        case 'b': s.push_back('\b'); break;
        case 'f': s.push_back('\f'); break;
        case 'n': s.push_back('\n'); break;
        case 'r': s.push_back('\r'); break;
        case 't': s.push_back('\t'); break;
        case 'u': {
          unsigned cp = hex4(p_);
          p_ += 4;
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail_at("одиночная половина суррогатной пары", esc);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u')
              fail_at("одиночная половина суррогатной пары", esc);
            const unsigned lo = hex4(p_ + 2);
            if (lo < 0xDC00 || lo > 0xDFFF) fail_at("одиночная половина суррогатной пары", esc);
            p_ += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          put_utf8(s, cp);
          break;
        }
        default:
          fail_at("недопустимая escape-последовательность", esc);
      }
    }
  }

  void number(Json& out) {
    const char* start = p_;
    bool integral = true;
    if (*p_ == '-') ++p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') fail_at("ожидалось значение", start);
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && *p_ == '.') {
      integral = false;
      ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') fail("ожидалась цифра после точки");
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') fail("ожидалась цифра порядка");
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (integral) {
      std::int64_t i = 0;
      auto r = std::from_chars(start, p_, i);
      if (r.ec == std::errc() && r.ptr == p_) {
        out = i;
        return;
      }
      if (*start != '-') {
        std::uint64_t u = 0;
        r = std::from_chars(start, p_, u);
        if (r.ec == std::errc() && r.ptr == p_) {
          out = u;
          return;
        }
      }
    }
    double d = 0;
    auto r = std::from_chars(start, p_, d);
    if (r.ec == std::errc::result_out_of_range) {
      d = out_of_range(start, p_);
    } else if (r.ec != std::errc() || r.ptr != p_) {
      fail_at("некорректное число", start);
    }
    out = d;
  }

  // A number beyond the double range: an infinity when too large, zero when too small.
  static double out_of_range(const char* s, const char* e) {
    const bool neg = *s == '-';
    if (neg) ++s;
    long long point = 0;     // decimal exponent of the first significant digit
    bool seen = false, after_point = false;
    const char* q = s;
    for (; q < e && *q != 'e' && *q != 'E'; ++q) {
      if (*q == '.') {
        after_point = true;
        continue;
      }
      if (!seen && *q != '0') seen = true;
      if (seen && !after_point) ++point;
      if (!seen && after_point) --point;
    }
    long long exp = 0;
    if (q < e) {
      ++q;
      bool eneg = false;
      if (*q == '+' || *q == '-') eneg = *q++ == '-';
      for (; q < e; ++q) {
        if (exp < 1000000000LL) exp = exp * 10 + (*q - '0');
      }
      if (eneg) exp = -exp;
    }
    const double mag = seen && point + exp > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return neg ? -mag : mag;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  const JsonReadOptions& opt_;
  std::size_t depth_ = 0;
  std::vector<std::pair<std::string, Json>> members_;
};

}  // namespace

Json parse_json(std::string_view text, const JsonReadOptions& options) {
  return Reader(text, options).run();
}

}  // namespace qv
