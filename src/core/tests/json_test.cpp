#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>

#include "core/json.hpp"
#include "core/json_pull.hpp"
#include "support/testsupport.hpp"

namespace qv {
namespace {

TEST(ShortestDouble, LayoutAndRoundTrip) {
  const std::pair<double, const char*> cases[] = {
      {100.0, "100.0"}, {0.0001, "0.0001"}, {0.1 + 0.2, "0.30000000000000004"},
      {1e-05, "1e-05"}, {1.5e-07, "1.5e-07"}, {1e16, "1e+16"},
      {9999999999999998.0, "9999999999999998.0"}, {1.25e300, "1.25e+300"}, {-2.5, "-2.5"},
      {0.0, "0.0"}, {-0.0, "-0.0"}, {5e-324, "5e-324"}, {123456.789, "123456.789"},
      {1.7976931348623157e308, "1.7976931348623157e+308"}, {-0.00012, "-0.00012"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(shortest_double(value), text);
    double back = 1;
    std::from_chars(text, text + std::strlen(text), back);
    EXPECT_EQ(back, value) << text;
  }
}

// One value exercising every kind the writers meet.
Json sample() {
  Json v = Json::object();
  v["name"] = "Цена \"BTC\"\\\n\t\x01\x7f";
  v["b"] = true;
  v["n"] = nullptr;
  v["i"] = std::int64_t{-9223372036854775807 - 1};
  v["u"] = std::uint64_t{18446744073709551615u};
  v["d"] = 0.1;
  v["arr"] = Json::array({1, 2.5e-07, "😀", Json::object({{"z", 1}, {"a", 2}})});
  return v;
}

TEST(JsonWriters, ExactBytes) {
  const Json v = sample();
  const std::string body =
      "\"Цена \\\"BTC\\\"\\\\\\n\\t\\u0001\x7f\"";
  EXPECT_EQ(write_json(v), "{\"name\": " + body +
                               ", \"b\": true, \"n\": null, \"i\": -9223372036854775808, "
                               "\"u\": 18446744073709551615, \"d\": 0.1, "
                               "\"arr\": [1, 2.5e-07, \"😀\", {\"z\": 1, \"a\": 2}]}");
  EXPECT_EQ(write_packed(v), "{\"name\":" + body +
                                 ",\"b\":true,\"n\":null,\"i\":-9223372036854775808,"
                                 "\"u\":18446744073709551615,\"d\":0.1,"
                                 "\"arr\":[1,2.5e-07,\"😀\",{\"z\":1,\"a\":2}]}");
  EXPECT_EQ(write_sorted(v), "{\"arr\":[1,2.5e-07,\"😀\",{\"a\":2,\"z\":1}],\"b\":true,\"d\":0.1,"
                             "\"i\":-9223372036854775808,\"n\":null,\"name\":" +
                                 body + ",\"u\":18446744073709551615}");
  EXPECT_EQ(write_json(Json::object()), "{}");
  EXPECT_EQ(write_json(Json::array()), "[]");
}

TEST(JsonWriters, SortedByCodePointAtEveryLevel) {
  // U+FFFF sorts before U+1F600 by code point (UTF-16 order would differ).
  Json v = parse_json(R"({"😀":1,"￿":2,"é":3,"Z":4,"a":{"y":[{"b":1,"a":2}],"x":0},"":5})");
  EXPECT_EQ(write_sorted(v), R"({"":5,"Z":4,"a":{"x":0,"y":[{"a":2,"b":1}]},"é":3,"￿":2,"😀":1})");
}

TEST(JsonWriters, RefuseNonFiniteAndBadText) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    const Json v = Json::object({{"x", Json::array({1, bad})}});
    EXPECT_THROW(write_json(v), JsonError);
    EXPECT_THROW(write_packed(v), JsonError);
    EXPECT_THROW(write_sorted(v), JsonError);
  }
  EXPECT_THROW(write_json(Json("\xff")), JsonError);
  EXPECT_THROW(write_json(Json::binary({1, 2})), JsonError);
}

TEST(JsonWriters, RoundTrip) {
  Json v = sample();
  v["more"] = Json::array({5e-324, 1.7976931348623157e308, 1e16, 123456789012345.678, -0.0,
                           "\u2028", "日本", Json::array(), Json::object()});
  for (auto* writer : {&write_json, &write_packed, &write_sorted}) {
    const Json back = parse_json(writer(v));
    EXPECT_EQ(nlohmann::json(back), nlohmann::json(v));  // same members, order aside
    EXPECT_EQ(writer(back), writer(v));
  }
  EXPECT_EQ(parse_json(write_json(v)).begin().key(), "name");  // built order survives
}

TEST(JsonReader, Values) {
  const Json u = parse_json("18446744073709551615");
  EXPECT_TRUE(u.is_number_unsigned());
  EXPECT_EQ(u.get<std::uint64_t>(), 18446744073709551615u);
  const Json i = parse_json("-9223372036854775808");
  EXPECT_TRUE(i.is_number_integer());
  EXPECT_EQ(i.get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(parse_json("18446744073709551616").is_number_float());
  EXPECT_TRUE(parse_json("1.0").is_number_float());
  EXPECT_EQ(parse_json("0.1").get<double>(), 0.1);
  EXPECT_EQ(parse_json("2.2250738585072011e-308").get<double>(), 2.2250738585072011e-308);
  EXPECT_EQ(parse_json("1e400").get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_json("-1e400").get<double>(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_json("1e-400").get<double>(), 0.0);
  EXPECT_TRUE(std::isnan(parse_json("NaN").get<double>()));
  const Json lits = parse_json(" [Infinity,-Infinity] ");
  EXPECT_EQ(lits[0].get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(lits[1].get<double>(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_json("\xEF\xBB\xBF{\"a\":\"\\u00e9\\ud83d\\ude00\\/\"}"),
            Json::object({{"a", "é😀/"}}));
}

TEST(JsonReader, RepeatedKeys) {
  // Last value wins, the key keeps its first position; also past the hash-index size.
  std::string big = "{\"k\":1";
  for (int i = 0; i < 40; ++i) big += ",\"x" + std::to_string(i) + "\":" + std::to_string(i);
  big += ",\"k\":2,\"x39\":{\"k\":1,\"k\":[3]}}";
  for (const std::string& text : {std::string(R"({"k":1,"m":0,"k":2})"), big}) {
    const Json v = parse_json(text);
    EXPECT_EQ(v.begin().key(), "k");
    EXPECT_EQ(v["k"], 2);
    EXPECT_THROW(parse_json(text, {.unique_keys = true}), JsonError) << text;
  }
  EXPECT_EQ(parse_json(big)["x39"], Json::object({{"k", Json::array({3})}}));
  EXPECT_EQ(parse_json(big).size(), 41u);
  try {
    parse_json("{\"a\": 1,\n \"a\": 2}", {.unique_keys = true});
    FAIL();
  } catch (const JsonError& e) {
    EXPECT_STREQ(e.what(), "Некорректный JSON: повторяющееся поле \"a\" (строка 2, столбец 2, символ 10)");
  }
}

TEST(JsonReader, Refusals) {
  // Text, then where the error is reported.
  const std::pair<const char*, const char*> cases[] = {
      {"", "ожидалось значение (строка 1, столбец 1, символ 0)"},
      {"[1,]", "ожидалось значение (строка 1, столбец 4, символ 3)"},
      {"{\"ц\": 1 2}", "ожидалась запятая или «}» (строка 1, столбец 9, символ 8)"},
      {"[1]\n x", "лишние данные после значения (строка 2, столбец 2, символ 5)"},
      {"\"a\xff\"", "текст не в кодировке UTF-8"},
      {"\"\xed\xa0\x80\"", "текст не в кодировке UTF-8"},
      {"\"\xc0\xaf\"", "текст не в кодировке UTF-8"},
      {"\"\\ud800\"", "одиночная половина суррогатной пары"},
      {"\"\\udc00\\ud800\"", "одиночная половина суррогатной пары"},
      {"\"\\ud800\\u0041\"", "одиночная половина суррогатной пары"},
      {"\"a\tb\"", "управляющий символ"},
      {"\"\\x\"", "escape"},
      {"\"abc", "незакрытая строка (строка 1, столбец 1, символ 0)"},
      {"{a:1}", "ожидалось имя поля"},
      {"01", "лишние данные"},
      {"-", "ожидалось значение"},
      {"1.", "ожидалась цифра после точки"},
      {"1e+", "ожидалась цифра порядка"},
      {"[nan]", "ожидалось значение"},
      {"[-NaN]", "ожидалось значение"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}", "ожидалось значение (строка 1, столбец 1, символ 0)"},
  };
  for (const auto& [text, message] : cases) {
    try {
      parse_json(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const JsonError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << text << " → " << e.what();
    }
  }
}

TEST(JsonReader, DepthLimit) {
  const auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_NO_THROW(parse_json(nested(512)));
  EXPECT_THROW(parse_json(nested(513)), JsonError);
  EXPECT_THROW(parse_json("{\"a\":{\"b\":[1]}}", {.max_depth = 2}), JsonError);
  EXPECT_NO_THROW(parse_json("{\"a\":{\"b\":1}}", {.max_depth = 2}));
  EXPECT_THROW(parse_json(std::string(100000, '[')), JsonError);
}

TEST(JsonReader, Conformance) {
  // Refused files that only use the NaN and Infinity literals, which we accept.
  const std::set<std::string> literal_only = {"n_number_NaN.json", "n_number_infinity.json",
                                              "n_number_minus_infinity.json"};
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(test::data_path("jsontest"))) {
    const std::string name = entry.path().filename().string();
    const std::string text = test::read_file(entry.path());
    bool accepted = true;
    try {
      parse_json(text);
    } catch (const JsonError&) {
      accepted = false;
    }
    ++seen;
    if (name.starts_with("y_") || literal_only.count(name)) {
      EXPECT_TRUE(accepted) << name;
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(accepted) << name;
    }
  }
  EXPECT_GT(seen, 300);
}

// The pull reader scans strings a block at a time: a byte that stops the scan
// at every offset across the blocks, and texts ending inside a string, read
// from a buffer of the text's exact size (a read past its end shows under ASan).
TEST(JsonPull, StringScanAtEveryOffset) {
  struct Stop {
    std::string bytes;
    bool ok;     // the string is read
    bool plain;  // as written (and allowed in a key)
  };
  const Stop stops[] = {
      {"", true, true},          {"\x7F", true, true},      {"\\n", true, false},  {"\\\"", true, false},
      {"\xC3\xA9", true, false}, {"\x01", false, false},    {"\xFF", false, false}, {"\x1F", false, false},
  };
  struct Exact {
    std::unique_ptr<char[]> bytes;
    std::string_view text;
    explicit Exact(const std::string& s) : bytes(new char[s.size()]) {
      std::memcpy(bytes.get(), s.data(), s.size());
      text = std::string_view(bytes.get(), s.size());
    }
  };
  for (const Stop& stop : stops) {
    for (std::size_t at = 0; at <= 40; ++at) {
      for (std::size_t after : {0, 17}) {
        const std::string content = std::string(at, 'a') + stop.bytes + std::string(after, 'b');
        const std::string what = testing::PrintToString(content);
        {
          const Exact in("\"" + content + "\"");
          JsonPull pull(in.text);
          JsonToken token;
          ASSERT_EQ(pull.value(token), stop.ok) << what;
          if (stop.ok) {
            EXPECT_EQ(token.kind, JsonToken::Kind::String) << what;
            EXPECT_EQ(token.text, content) << what;
            EXPECT_EQ(token.plain, stop.plain) << what;
            EXPECT_EQ(token.json(), parse_json(in.text)) << what;
            EXPECT_TRUE(pull.finish()) << what;
          }
        }
        {
          const Exact in("{\"" + content + "\":1}");
          JsonPull pull(in.text);
          std::string_view key;
          bool done = true;
          ASSERT_TRUE(pull.enter_object());
          ASSERT_EQ(pull.next_key(key, done), stop.plain) << what;
          if (stop.plain) {
            EXPECT_EQ(key, content) << what;
          }
        }
        // Unterminated, as a value and as a key.
        for (const char* open : {"\"", "{\""}) {
          const Exact in(open + content);
          JsonPull pull(in.text);
          JsonToken token;
          std::string_view key;
          bool done = true;
          EXPECT_FALSE(open[0] == '"' ? pull.value(token) : pull.enter_object() && pull.next_key(key, done)) << what;
          EXPECT_TRUE(pull.failed()) << what;
        }
      }
    }
  }
  // A backslash as the last byte of the text.
  for (std::size_t at = 0; at <= 40; ++at) {
    const Exact in("\"" + std::string(at, 'a') + "\\");
    JsonPull pull(in.text);
    JsonToken token;
    EXPECT_FALSE(pull.value(token)) << at;
  }
}

}  // namespace
}  // namespace qv
