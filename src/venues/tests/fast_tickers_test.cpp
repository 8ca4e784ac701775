// The ticker answers read without a tree must read exactly as the strict
// reader and the modules' `tickers` read them: the same quotes, rejections and
// refusals, over awkward rows and bodies of all nine venues and over the
// venues' recorded answers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "core/errors.hpp"
#include "core/json_pull.hpp"
#include "support/testsupport.hpp"
#include "venues/module.hpp"
#include "venues/public_spot.hpp"

namespace qv::venues {
namespace {

// Both readers get this same read time, so no outcome depends on the real clock. It equals the row
// stamps in the okx, bitget and bingx templates, which makes those rows zero milliseconds old.
constexpr std::int64_t kNow = 1700000000000;

// A venue's answer around its rows, and one row with the places $K (the
// instrument key as JSON), $B, $A, $BQ, $AQ (bid, ask and sizes as JSON) and
// $X (more members, from a comma).
struct Venue {
  // Goes to venue_module and is matched by text against the keys in the row-time and
  // recorded-answer tests.
  const char* key;
  const char* btc;  // native names
  const char* eth;
  const char* body;   // $ROWS
  const char* row;
  // Fills $BID and $EBID, by which a row case can give the bid a second time under whatever name
  // the venue uses.
  const char* bid;    // the bid's field name
  // Must be a JSON object: the envelope test drops its first character to splice its members onto
  // a good body.
  const char* error;  // the venue's error envelope
  // Decides what junk can stand beside the rows: Kraken's rows are object members, so loose values
  // such as 1 or null would break the JSON there instead of testing skipped rows.
  bool keyed;         // rows are members keyed by the instrument
};

// $X follows a row's last member with no comma, because the extra text brings its own. Kraken puts
// price and size in arrays, at positions 0 and 2, where the others use named fields.
const Venue kVenues[] = {
    {"bybit", "BTCUSDT", "ETHUSDT",
     R"({"retCode":0,"retMsg":"OK","result":{"category":"spot","list":[$ROWS]},"retExtInfo":{},"time":1700000000000})",
     R"({"symbol":$K,"bid1Price":$B,"bid1Size":$BQ,"ask1Price":$A,"ask1Size":$AQ,"lastPrice":"1"$X})", "bid1Price",
     R"({"retCode":10001,"retMsg":"bad","result":{},"time":1700000000000})", false},
    {"okx", "BTC-USDT", "ETH-USDT", R"({"code":"0","msg":"","data":[$ROWS]})",
     R"({"instType":"SPOT","instId":$K,"bidPx":$B,"bidSz":$BQ,"askPx":$A,"askSz":$AQ,"ts":"1700000000000"$X})", "bidPx",
     R"({"code":"50011","msg":"x","data":[]})", false},
    {"mexc", "BTCUSDT", "ETHUSDT", R"([$ROWS])",
     R"({"symbol":$K,"bidPrice":$B,"bidQty":$BQ,"askPrice":$A,"askQty":$AQ$X})", "bidPrice",
     R"({"code":700003,"msg":"x"})", false},
    {"binance", "BTCUSDT", "ETHUSDT", R"([$ROWS])",
     R"({"symbol":$K,"bidPrice":$B,"bidQty":$BQ,"askPrice":$A,"askQty":$AQ$X})", "bidPrice",
     R"({"code":-1121,"msg":"x"})", false},
    {"kucoin", "BTC-USDT", "ETH-USDT", R"({"code":"200000","data":{"time":1700000000000,"ticker":[$ROWS]}})",
     R"({"symbol":$K,"buy":$B,"bestBidSize":$BQ,"sell":$A,"bestAskSize":$AQ$X})", "buy",
     R"({"code":"400100","msg":"x"})", false},
    {"bitget", "BTCUSDT", "ETHUSDT", R"({"code":"00000","msg":"success","requestTime":1,"data":[$ROWS]})",
     R"({"symbol":$K,"bidPr":$B,"bidSz":$BQ,"askPr":$A,"askSz":$AQ,"ts":"1700000000000"$X})", "bidPr",
     R"({"code":"40034","msg":"x","data":null})", false},
    {"gate", "BTC_USDT", "ETH_USDT", R"([$ROWS])",
     R"({"currency_pair":$K,"highest_bid":$B,"highest_size":$BQ,"lowest_ask":$A,"lowest_size":$AQ$X})",
     "highest_bid", R"({"label":"INVALID_PARAM","message":"x"})", false},
    {"kraken", "XBTUSDT", "ETHUSDT", R"({"error":[],"result":{$ROWS}})",
     R"($K:{"a":[$A,"1",$AQ],"b":[$B,"1",$BQ],"c":["1","1"]$X})", "b", R"({"error":["EGeneral:Invalid"],"result":{}})",
     true},
    {"bingx", "BTC-USDT", "ETH-USDT", R"({"code":0,"msg":"","timestamp":1,"data":[$ROWS]})",
     R"({"symbol":$K,"bidPrice":$B,"bidQty":$BQ,"askPrice":$A,"askQty":$AQ,"closeTime":1700000000000$X})", "bidPrice",
     R"({"code":100001,"msg":"x"})", false},
};

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty, or the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The values are raw JSON text, quotes included: R"("100.5")" sends a string and "100.5" sends a
// number. This is how a case can also send null, a container or broken JSON.
struct RowCase {
  const char* name;
  std::string key;  // JSON; "$BTC" stands for the venue's native name in quotes
  std::string bid, ask, bid_qty, ask_qty;
  // Either empty or starting with a comma, since it lands directly behind the row's last member.
  std::string more;  // "$BID" stands for the bid's field name
};

// The order of replacements matters. $BQ and $AQ go before $B and $A, which are their prefixes;
// otherwise $BQ would become the bid followed by a stray Q. For the same reason $BTC is expanded
// before the key enters the row, and the extra members, which may hold $BID, enter last.
std::string row_of(const Venue& v, const RowCase& c) {
  std::string key = replace_all(c.key, "$BTC", std::string("\"") + v.btc + "\"");
  std::string out = v.row;
  out = replace_all(out, "$K", key);
  out = replace_all(out, "$BQ", c.bid_qty);
  out = replace_all(out, "$AQ", c.ask_qty);
  out = replace_all(out, "$B", c.bid);
  out = replace_all(out, "$A", c.ask);
  // $EBID: the bid's name with its first letter escaped.
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(v.bid[0]));
  const std::string more = replace_all(c.more, "$EBID", escaped + std::string(v.bid + 1));
  return replace_all(out, "$X", replace_all(more, "$BID", v.bid));
}

// A well-formed neighbour for the row under test, so that one bad row can be told from a refused
// answer. Its bid text "10" is also what the invalid UTF-8 case looks for and spoils.
std::string eth_row(const Venue& v) {
  return row_of(v, {"", std::string("\"") + v.eth + "\"", R"("10")", R"("11")", R"("1")", R"("1")", ""});
}

std::string body_of(const Venue& v, const std::string& rows) { return replace_all(v.body, "$ROWS", rows); }

// Keyed by the common symbol while rows are found by native name: Kraken's XBTUSDT belongs to the
// entry BTCUSDT. A row whose key is neither native name, such as NOPE, has no instrument here.
Catalog catalog_of(const Venue& v) {
  Catalog out;
  for (auto [symbol, base, native] : {std::tuple{"BTCUSDT", "BTC", v.btc}, std::tuple{"ETHUSDT", "ETH", v.eth}}) {
    Instrument r;
    r.symbol = symbol;
    r.base = base;
    r.native = native;
    r.qty_step = "0.0001";
    r.min_qty = "0.0001";
    out.emplace(symbol, r);
  }
  return out;
}

// What one reader makes of the text: the batch, or the refusal.
std::string outcome(const Venue& v, const Catalog& catalog, const std::string& text, bool fast) {
  // The readers must manage with the text they are given. A further request throws, and outcome
  // reports it as an "other:" result instead of reaching a network.
  const Get no_more = [](const std::string& path, const Params&) -> Json {
    throw std::runtime_error("unexpected request " + path);
  };
  try {
    // Dumping the whole batch to one string compares quotes, rejections and the other serialised
    // fields at once.
    return read_tickers(venue_module(v.key), v.key, catalog, text, kNow, fast, no_more).to_json().dump();
  } catch (const UserError& e) {
    // The prefix keeps a refusal meant for the user apart from another exception with the same
    // message.
    return std::string("UserError: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

// Checks agreement, not correctness: two equal refusals pass. The expected values therefore need
// no upkeep per venue, and the strict reader defines what is right.
void expect_same(const Venue& v, const Catalog& catalog, const std::string& text, const std::string& what) {
  EXPECT_EQ(outcome(v, catalog, text, true), outcome(v, catalog, text, false)) << v.key << ": " << what << "\n" << text;
}

// These two strings must stay above kRows, whose initialiser copies them; within one source file
// such objects are built in order of definition. They nest 100 and 600 arrays.
const std::string kDeep = std::string(100, '[') + std::string(100, ']');
const std::string kTooDeep = std::string(600, '[') + std::string(600, ']');

// The first two entries are used by index. kRows[0] is the plain row in the good bodies and in the
// time test, and kRows[1] is the later duplicate and the second envelope's row, so new cases
// belong behind them.
const std::vector<RowCase> kRows = {
    {"texts", "$BTC", R"("100.5")", R"("100.6")", R"("2")", R"("3")", ""},
    {"numbers", "$BTC", "100.5", "100.6", "2", "3", ""},
    {"number fractions", "$BTC", "100.50", "100.600", "0.000012340", "0.0000000000000000000001", ""},
    {"number fractions near the double's precision", "$BTC", "12345678901.2345", "123456789012.34567", "2.0",
     "-0.0", ""},
    {"number fractions beyond it", "$BTC", "0.1000000000000000055511151231257827", "100.6", "1.10", "3.0000000000000001",
     ""},
    {"exponents and wide integers", "$BTC", "1.005E+2", "1006e-1", "18446744073709551615", "9223372036854775807", ""},
    {"beyond the double range", "$BTC", "1e400", "100.6", "1e-400", "3", ""},
    {"NaN", "$BTC", "NaN", R"("100.6")", R"("2")", R"("3")", ""},
    {"Infinity size", "$BTC", R"("100.5")", R"("100.6")", "Infinity", "-Infinity", ""},
    {"NaN text", "$BTC", R"("NaN")", R"("100.6")", R"("2")", R"("3")", ""},
    {"null sizes", "$BTC", R"("100.5")", R"("100.6")", "null", "null", ""},
    {"empty sizes", "$BTC", R"("100.5")", R"("100.6")", R"("")", R"("")", ""},
    {"null bid", "$BTC", "null", R"("100.6")", R"("2")", R"("3")", ""},
    {"booleans", "$BTC", "true", R"("100.6")", "false", R"("3")", ""},
    {"containers", "$BTC", R"({"p":"1"})", R"("100.6")", "[1]", R"("3")", ""},
    {"crossed", "$BTC", R"("101")", R"("100")", R"("2")", R"("3")", ""},
    {"zero and negative", "$BTC", R"("0")", R"("-1")", R"("0")", R"("3")", ""},
    {"bad number text", "$BTC", R"("1,5")", R"(" 100.6")", R"("2x")", R"("3")", ""},
    {"repeated bid, last wins", "$BTC", R"("oops")", R"("100.6")", R"("2")", R"("3")", R"(,"$BID":"100.1")"},
    {"repeated bid, last is bad", "$BTC", R"("100.5")", R"("100.6")", R"("2")", R"("3")", R"(,"$BID":"bad")"},
    {"escapes in values", "$BTC", R"("10\u0030.5")", R"("100.6")", R"("\u0032")", R"("3\/")", ""},
    {"non-ASCII value", "$BTC", R"("100.5")", R"("100.6")", R"("２")", R"("3é")", ""},
    {"escaped key repeating the bid", "$BTC", R"("100.5")", R"("100.6")", R"("2")", R"("3")", R"(,"$EBID":"1")"},
    {"escaped field name", "$BTC", R"("100.5")", R"("100.6")", R"("2")", R"("3")", R"(,"\u006eote":"1")"},
    {"escaped instrument key", R"("\u0042TC\u002dUSDT")", R"("100.5")", R"("100.6")", R"("2")", R"("3")", ""},
    {"unknown instrument with bad values", R"("NOPE")", "true", "null", "[]", "{}", ""},
    {"instrument key a number", "12", R"("100.5")", R"("100.6")", R"("2")", R"("3")", ""},
    {"deep member", "$BTC", R"("100.5")", R"("100.6")", R"("2")", R"("3")", "," + std::string(R"("deep":)") + kDeep},
    {"too deep member", "$BTC", R"("100.5")", R"("100.6")", R"("2")", R"("3")", "," + std::string(R"("deep":)") + kTooDeep},
    {"bad escape", "$BTC", R"("10\x")", R"("100.6")", R"("2")", R"("3")", ""},
    {"lone surrogate", "$BTC", R"("\ud800")", R"("100.6")", R"("2")", R"("3")", ""},
    {"control character", "$BTC", "\"100\t5\"", R"("100.6")", R"("2")", R"("3")", ""},
    {"leading zero", "$BTC", "0100.5", R"("100.6")", R"("2")", R"("3")", ""},
    {"white space", "$BTC", " \"100.5\" ", "\n\"100.6\"\r\n", "\t\"2\"", R"("3")", ""},
};

TEST(FastTickers, RowsReadAsTheStrictReaderReadsThem) {
  for (const Venue& v : kVenues) {
    const Catalog catalog = catalog_of(v);
    // The plain form must be the fast reader's own, or this test compares the strict reader with itself.
    FastTickers fast;
    ASSERT_TRUE(read_fast_tickers(body_of(v, row_of(v, kRows[0]) + "," + eth_row(v)),
                                  venue_module(v.key).spot.fast_tickers->shape, fast))
        << v.key;
    // Accepting the text is not enough; both the BTC and the ETH row must have been collected.
    EXPECT_EQ(fast.rows.size(), 2u) << v.key;
    for (const RowCase& c : kRows) {
      const std::string row = row_of(v, c);
      expect_same(v, catalog, body_of(v, row + "," + eth_row(v)), c.name);
      // Without the ETH row a rejected row leaves no quote at all, so this also compares how the
      // readers treat an answer with nothing usable.
      expect_same(v, catalog, body_of(v, row), std::string(c.name) + ", alone");
      // The same instrument twice: the later row replaces the earlier in its place.
      expect_same(v, catalog, body_of(v, eth_row(v) + "," + row + "," + row_of(v, kRows[1])), std::string(c.name) + ", twice");
    }
  }
}

// Here the rows stay plain and the text around them varies, starting from one good body per venue.
TEST(FastTickers, BodiesReadAsTheStrictReaderReadsThem) {
  for (const Venue& v : kVenues) {
    const Catalog catalog = catalog_of(v);
    const std::string good = body_of(v, row_of(v, kRows[0]) + "," + eth_row(v));
    // The junk in "other rows kept out" takes the shape of the venue's rows: members "J1" and "J2"
    // for Kraken, bare values such as 1 and null elsewhere.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"error envelope", v.error},
        {"trailing data", good + "x"},
        {"trailing white space", good + " \n"},
        {"two values", good + good},
        {"byte-order mark", "\xEF\xBB\xBF" + good},
        {"no rows", body_of(v, "")},
        {"empty text", ""},
        {"not JSON", "<html>busy</html>"},
        {"other rows kept out", body_of(v, v.keyed ? R"("J1":1,"J2":"x",)" + eth_row(v) : R"(1,"x",null,[],)" + eth_row(v))},
        {"trailing comma", body_of(v, eth_row(v) + ",")},
        {"leading comma", body_of(v, "," + eth_row(v))},
        {"invalid UTF-8", replace_all(good, "\"10\"", "\"1\xC0\"")},
    };
    // Every member of the envelope given twice: the last one counts.
    if (good.front() == '{') {
      // This second body has no ETH row. A reader that kept the first envelope, or merged the two,
      // would still show an ETH quote and so differ from one that lets the last count.
      const std::string other = body_of(v, row_of(v, kRows[1]));
      // The first body loses its closing brace and the second its opening one, so {"code":"0"}
      // twice would become {"code":"0","code":"0"}.
      cases.push_back({"envelope given twice", good.substr(0, good.size() - 1) + "," + other.substr(1)});
      cases.push_back({"envelope given twice, error last",
                       good.substr(0, good.size() - 1) + "," + std::string(v.error).substr(1)});
      cases.push_back({"root an array", "[" + good + "]"});
    } else {
      // For the venues whose answer is a bare array, the good array is moved under a member, where
      // the root no longer has the expected type.
      cases.push_back({"root an object", R"({"data":)" + good + "}"});
    }
    // Cut anywhere.
    for (std::size_t n = 0; n < good.size(); ++n) cases.push_back({"cut at " + std::to_string(n), good.substr(0, n)});
    // The cuts run from zero characters to one short of the full body, so they stop inside names,
    // numbers, strings and between brackets alike.
    for (const auto& [name, text] : cases) expect_same(v, catalog, text, name);
  }
}

// A row's own time in every form a venue might send it, where the rows carry one.
TEST(FastTickers, RowTimesReadAsTheStrictReaderReadsThem) {
  // The field text must match the row template letter for letter, because it is found by plain
  // replacement.
  const std::pair<const char*, const char*> fields[] = {
      {"okx", R"("ts":"1700000000000")"}, {"bitget", R"("ts":"1700000000000")"}, {"bingx", R"("closeTime":1700000000000)"}};
  // The first two lie one millisecond either side of kNow. The runs of nines cross integer limits:
  // nineteen exceed a signed 64-bit integer and twenty an unsigned one. The last form decodes to
  // 1700000000000, the template's own time, but through an escape.
  const char* forms[] = {R"("1699999999999")", "1700000000001", R"("01700000000000")", R"("-1700000000000")",
                         R"("-0")", "-0", R"("")", "null", R"("1.7e12")", "1.7e12", "1700000000000.0",
                         R"("1700000000000 ")", R"(" 1700000000000")", R"("+1700000000000")", "true",
                         R"("999999999999999")", "999999999999999", R"("1000000000000000")", "1000000000000000",
                         R"("9999999999999999")", R"("999999999999999999")", R"("9999999999999999999")",
                         "99999999999999999999",
                         R"("17000000000\u00300")"};
  for (const Venue& v : kVenues) {
    for (const auto& [key, field] : fields) {
      if (std::string(v.key) != key) continue;
      const Catalog catalog = catalog_of(v);
      // Keeps the name with its colon, such as "ts":, so that a form like null can follow it
      // directly.
      const std::string name = std::string(field).substr(0, std::string(field).find(':') + 1);
      for (const char* form : forms) {
        const std::string row = replace_all(row_of(v, kRows[0]), field, name + form);
        // Stops the test if the replacement found nothing, as after a change to a row template;
        // the forms would then all test the same unchanged row.
        ASSERT_NE(row, row_of(v, kRows[0])) << key;
        expect_same(v, catalog, body_of(v, row + "," + eth_row(v)), form);
      }
    }
  }
}

// The venues' recorded answers, every row of them catalogued.
TEST(FastTickers, RecordedAnswersReadAsTheStrictReaderReadsThem) {
  // Gate and bingx have no entry here. A key must also appear in kVenues, because the comparison
  // at the end of the loop runs through that table.
  const std::pair<const char*, const char*> files[] = {
      {"binance", "binance/spot-bookTicker.json"}, {"bitget", "bitget/spot-tickers.json"},
      {"bybit", "bybit/spot-tickers.json"},        {"kraken", "kraken/spot-Ticker.json"},
      {"kucoin", "kucoin/spot-allTickers.json"},   {"mexc", "mexc/spot-bookTicker.json"},
      {"okx", "okx/spot-tickers.json"},
  };
  for (const auto& [key, file] : files) {
    const std::string text = qv::test::read_file(qv::test::data_path(std::string("venue-fixtures/") + file));
    const VenueModule& module = venue_module(key);
    FastTickers fast;
    // Proves that the fast reader itself accepts the recording, and collects the rows from which
    // the catalogue is built.
    ASSERT_TRUE(read_fast_tickers(text, module.spot.fast_tickers->shape, fast)) << key;
    Catalog catalog;
    for (const FastRow& row : fast.rows) {
      Instrument r;
      r.native = row.key.json().get<std::string>();
      // The suffix makes symbol and native name differ, BTCUSDT becoming BTCUSDTX, so a reader
      // that confused the two could not go unnoticed by luck.
      r.symbol = r.native + "X";
      r.base = r.native;
      r.qty_step = r.min_qty = "1";
      catalog.emplace(r.symbol, r);
    }
    // With an empty catalogue the readers would have no instruments to match, and their agreement
    // would say little about the rows.
    ASSERT_FALSE(catalog.empty()) << key;
    for (const Venue& v : kVenues)
      if (std::string(v.key) == key) expect_same(v, catalog, text, file);
  }
}

// Tokens hand over what parse_json reads.
TEST(FastTickers, TokensReadAsParseJsonReadsThem) {
  // 18446744073709551616 is one more than an unsigned 64-bit integer holds, and the closing object
  // must come back whole from a single value call.
  const char* texts[] = {R"(["a\"b", "é", 12, -0, 1.5e3, 18446744073709551616, NaN, -Infinity, true, null, {"k": [1]}])"};
  for (const char* text : texts) {
    const Json strict = parse_json(text);
    JsonPull in(text);
    ASSERT_TRUE(in.enter_array());
    std::size_t i = 0;
    for (;; ++i) {
      bool done = false;
      ASSERT_TRUE(in.next_element(done));
      // The end is reported before a value is read, so i counts the elements and not the closing
      // bracket.
      if (done) break;
      JsonToken token;
      ASSERT_TRUE(in.value(token));
      const Json read = token.json();
      // NaN is unequal even to itself, so it needs its own check; -Infinity equals itself and
      // takes the ordinary branch.
      if (read.is_number_float() && std::isnan(read.get<double>())) {
        EXPECT_TRUE(std::isnan(strict.at(i).get<double>()));
      } else {
        EXPECT_EQ(read, strict.at(i)) << i;
        // JSON equality compares numbers by value across types, so 12 read as 12.0 would pass the
        // line above; the type check catches it.
        EXPECT_EQ(read.type(), strict.at(i).type()) << i;
      }
    }
    EXPECT_TRUE(in.finish());
    // Catches a pull reader that ends early, which the comparisons inside the loop would not
    // notice.
    EXPECT_EQ(i, strict.size());
  }
}

}  // namespace
}  // namespace qv::venues
