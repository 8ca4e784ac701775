// The adapter's common rules and the bybit, okx and mexc formats, over canned
// answers (documented venue responses from the fixtures, and variants of them).
#include "venues/public_spot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/errors.hpp"
#include "core/event.hpp"
#include "core/json.hpp"
#include "support/testsupport.hpp"
#include "venues/tests/fakes.hpp"

namespace qv::venues {
namespace {

using test::FakeClock;
using test::FakeGetter;
using test::user_error;

Json fixture(const std::string& name) { return parse_json(qv::test::read_file(qv::test::data_path("venue-fixtures/" + name))); }

struct Adapter {
  explicit Adapter(const std::string& venue) : spot(venue, http, clock) { spot.host = http.host; }
  FakeGetter http;
  FakeClock clock;
  PublicSpot spot;
  void answer(const std::string& path, const Json& body, int status = 200) { http.answers[path] = {status, write_packed(body)}; }
};

TEST(PublicSpot, UnknownVenueRefused) {
  FakeGetter http;
  EXPECT_EQ(user_error([&] { PublicSpot("ftx", http); }), "Неизвестная биржа.");
}

TEST(PublicSpot, ErrorEnvelopesOfAllVenues) {
  struct Case {
    const char* venue;
    const char* body;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"bybit", R"({"retCode":0,"result":{}})", nullptr},
      {"bybit", R"({"retCode":182120,"retMsg":"x"})", "Bybit вернул ошибку API."},
      {"bybit", R"({"retCode":"0"})", "Bybit вернул ошибку API."},
      {"bybit", R"({"result":{}})", "Bybit вернул ошибку API."},
      {"okx", R"({"code":"0","data":[]})", nullptr},
      {"okx", R"({"code":0,"data":[]})", "OKX вернул ошибку API."},
      {"okx", R"({"code":"51001"})", "OKX вернул ошибку API."},
      {"mexc", R"([])", nullptr},
      {"mexc", R"({"code":-1121,"msg":"Invalid symbol."})", "MEXC вернул ошибку API."},
      {"binance", R"({"symbols":[]})", nullptr},
      {"binance", R"({"code":-1121,"msg":"Invalid symbol."})", "Binance вернул ошибку API."},
      {"kucoin", R"({"code":"200000","data":{}})", nullptr},
      {"kucoin", R"({"code":"400100"})", "KuCoin вернул ошибку API."},
      {"kucoin", R"({"data":{}})", "KuCoin вернул ошибку API."},
      {"bitget", R"({"code":"00000"})", nullptr},
      {"bitget", R"({"code":"40034"})", "Bitget вернул ошибку API."},
      {"bingx", R"({"code":0,"data":{}})", nullptr},
      {"bingx", R"({"code":"0","data":{}})", nullptr},
      {"bingx", R"({"code":100410,"data":null})", "BingX вернул ошибку API."},
      {"kraken", R"({"error":[],"result":{}})", nullptr},
      {"kraken", R"({"result":{}})", nullptr},
      {"kraken", R"({"error":["EAPI:Rate limit exceeded"],"result":null})", "Kraken вернул ошибку API."},
      {"gate", R"({"label":"INVALID_CURRENCY","message":"x"})", nullptr},
  };
  for (const Case& c : cases) {
    Adapter a(c.venue);
    a.http.answers["/p"] = {200, c.body};
    if (c.error == nullptr) {
      EXPECT_NO_THROW(a.spot._get("/p")) << c.venue << " " << c.body;
    } else {
      EXPECT_EQ(user_error([&] { a.spot._get("/p"); }), c.error) << c.venue << " " << c.body;
    }
  }
}

TEST(PublicSpot, StatusMessagesBodyCapAndJsonErrors) {
  struct Case {
    int status;
    const char* message;
  };
  for (const Case& c : {Case{403, "API недоступен из этой сети (HTTP 403)."}, Case{451, "API недоступен из этой сети (HTTP 451)."},
                        Case{500, "Публичный API вернул HTTP 500."}, Case{404, "Публичный API вернул HTTP 404."},
                        Case{302, "Публичный API вернул HTTP 302."}}) {
    Adapter a("okx");
    a.http.answers["/p"] = {c.status, "{}"};
    EXPECT_EQ(user_error([&] { a.spot._get("/p"); }), c.message);
    EXPECT_EQ(user_error([&] { a.spot._get("/p"); }), c.message) << "no block after " << c.status;
  }
  Adapter a("gate");
  a.http.answers["/big"] = {200, std::string(12'000'001, ' ')};
  EXPECT_EQ(user_error([&] { a.spot._get("/big"); }), "Слишком большой ответ публичного API.");
  a.http.answers["/exact"] = {200, std::string(11'999'998, ' ') + "[]"};
  EXPECT_NO_THROW(a.spot._get("/exact"));
  a.http.answers["/bad"] = {200, "{\"code\":"};
  EXPECT_NE(user_error([&] { a.spot._get("/bad"); }), "");
}

TEST(PublicSpot, AddressAndHeaders) {
  Adapter a("okx");
  a.http.answers["/api/v5/market/books"] = {200, R"({"code":"0"})"};
  a.spot._get("/api/v5/market/books", {{"instId", "BTC-USDT"}, {"sz", "50"}});
  a.spot._get("/api/v5/market/books");
  a.spot._get("/api/v5/market/books", {{"q", "a b&c"}});
  EXPECT_EQ(a.http.urls[0], "https://venue.test/api/v5/market/books?instId=BTC-USDT&sz=50");
  EXPECT_EQ(a.http.urls[1], "https://venue.test/api/v5/market/books?");
  EXPECT_EQ(a.http.urls[2], "https://venue.test/api/v5/market/books?q=a+b%26c");
}

TEST(PublicSpot, PacingAndRateLimitBlock) {
  for (const auto& [venue, gap] : {std::pair{"okx", 60}, std::pair{"bingx", 1050}}) {
    Adapter a(venue);
    a.http.answers["/p"] = {200, R"({"code":"0"})"};
    a.spot._get("/p");
    a.spot._get("/p");
    a.clock.advance(gap + 1);
    a.spot._get("/p");
    ASSERT_EQ(a.clock.sleeps.size(), 1u) << venue;
    EXPECT_EQ(a.clock.sleeps[0].count(), gap) << venue;
  }

  for (int status : {418, 429}) {
    Adapter a("bybit");
    Adapter other("okx");
    a.http.answers["/p"] = {status, "{}"};
    other.http.answers["/p"] = {200, R"({"code":"0"})"};
    EXPECT_EQ(user_error([&] { a.spot._get("/p"); }), "Лимит API: пауза 60 секунд.");
    a.http.answers["/p"] = {200, R"({"retCode":0})"};
    a.clock.advance(59'999);
    EXPECT_EQ(user_error([&] { a.spot._get("/p"); }), "Лимит API: повторите позже.");
    EXPECT_EQ(a.http.urls.size(), 1u) << "refused without traffic";
    EXPECT_NO_THROW(other.spot._get("/p"));
    a.clock.advance(1);
    EXPECT_NO_THROW(a.spot._get("/p"));
  }

  // A longer Retry-After blocks for the venue's figure, at most an hour; a
  // shorter, absent or unreadable one keeps the minute.
  struct Case {
    const char* retry_after;  // nullptr: no header
    std::int64_t seconds;
    const char* message;
  };
  const Case cases[] = {
      {"120", 120, "Лимит API: пауза 120 секунд."},
      {" 61 ", 61, "Лимит API: пауза 61 секунда."},
      {"3602", 3600, "Лимит API: пауза 3600 секунд."},
      {"30", 60, "Лимит API: пауза 60 секунд."},
      {nullptr, 60, "Лимит API: пауза 60 секунд."},
      {"Wed, 21 Oct 2026 07:28:00 GMT", 60, "Лимит API: пауза 60 секунд."},
      {"-5", 60, "Лимит API: пауза 60 секунд."},
  };
  for (const Case& c : cases) {
    Adapter a("binance");
    a.http.answers["/p"] = {429, "{}", {}};
    if (c.retry_after) a.http.answers["/p"].headers["retry-after"] = c.retry_after;
    EXPECT_EQ(user_error([&] { a.spot._get("/p"); }), c.message);
    a.http.answers["/p"] = {200, "{}", {}};
    a.clock.advance(c.seconds * 1000 - 1);
    EXPECT_EQ(user_error([&] { a.spot._get("/p"); }), "Лимит API: повторите позже.") << c.seconds;
    a.clock.advance(1);
    EXPECT_NO_THROW(a.spot._get("/p")) << c.seconds;
  }
}

// --- catalogue ---

Json bybit_row(const std::string& base, const std::string& precision = "0.000001") {
  Json row = fixture("bybit/spot-instruments-info.json")["result"]["list"][0];
  row["symbol"] = base + "USDT";
  row["baseCoin"] = base;
  row["lotSizeFilter"]["basePrecision"] = precision;
  return row;
}

Json bybit_catalog(const Json& rows) { return Json{{"retCode", 0}, {"result", {{"category", "spot"}, {"list", rows}}}, {"time", 1}}; }

TEST(PublicSpot, DocumentedCataloguesNormalise) {
  {
    Adapter a("bybit");
    a.answer("/v5/market/instruments-info", fixture("bybit/spot-instruments-info.json"));
    const auto cat = a.spot.instruments();
    EXPECT_EQ(write_packed(cat->at("BTCUSDT").to_json()),
              R"({"symbol":"BTCUSDT","base":"BTC","quote":"USDT","native":"BTCUSDT","qty_step":"0.000001","min_qty":"0.000011","min_notional":"5","max_qty":"41.5"})");
  }
  {
    Adapter a("okx");
    a.answer("/api/v5/public/instruments", fixture("okx/spot-instruments.json"));
    EXPECT_EQ(write_packed(a.spot.instruments()->at("BTCUSDT").to_json()),
              R"({"symbol":"BTCUSDT","base":"BTC","quote":"USDT","native":"BTC-USDT","qty_step":"1E-8","min_qty":"0.00001","min_notional":"0","max_qty":null})");
  }
  {
    // The documented rows are a disabled instrument and a leveraged token: nothing is left.
    Adapter a("mexc");
    a.answer("/api/v3/exchangeInfo", fixture("mexc/spot-exchangeInfo-doc2022.json"));
    EXPECT_EQ(user_error([&] { a.spot.instruments(); }), "Нет поддерживаемых активных спотовых инструментов USDT.");
  }
  {
    // The current document: `symbols` is one object and the status "ENABLED";
    // as an ordinary spot instrument the row is kept.
    Adapter a("mexc");
    Json body = fixture("mexc/spot-exchangeInfo-doc2025-cn.json");
    body["symbols"]["isSpotTradingAllowed"] = true;
    body["symbols"]["baseAsset"] = "TOMO";
    body["symbols"]["symbol"] = "TOMOUSDT";
    a.answer("/api/v3/exchangeInfo", body);
    EXPECT_EQ(write_packed(a.spot.instruments()->at("TOMOUSDT").to_json()),
              R"({"symbol":"TOMOUSDT","base":"TOMO","quote":"USDT","native":"TOMOUSDT","qty_step":"0.01","min_qty":"0.01","min_notional":"5","max_qty":null})");
  }
}

TEST(PublicSpot, CatalogueRowRules) {
  // The documented row as the venue writes it now (status "ENABLED"), made an
  // ordinary spot instrument.
  Json mexc = fixture("mexc/spot-exchangeInfo-doc2025-cn.json")["symbols"];
  mexc["isSpotTradingAllowed"] = true;
  mexc["baseAsset"] = "TOMO";
  mexc["symbol"] = "TOMOUSDT";
  auto with = [](Json row, const std::string& key, const Json& value) {
    if (value.is_null()) {
      row.erase(key);
    } else {
      row[key] = value;
    }
    return row;
  };
  struct Case {
    const char* venue;
    Json row;
    const char* expected;  // qty_step/min_qty/min_notional, or "" when the row yields nothing
  };
  Json okx = fixture("okx/spot-instruments.json")["data"][0];
  const Case cases[] = {
      {"mexc", with(mexc, "baseAssetPrecision", 8), "1E-8/0.0001/5"},
      {"mexc", with(mexc, "baseAssetPrecision", 6), "0.000001/0.0001/5"},
      {"mexc", with(with(mexc, "baseAssetPrecision", 2), "baseSizePrecision", "0"), "0.01/0.01/5"},
      {"mexc", with(with(mexc, "baseAssetPrecision", 0), "baseSizePrecision", nullptr), "1/1/5"},
      {"mexc", with(mexc, "baseAssetPrecision", 19), ""},
      {"mexc", with(mexc, "baseAssetPrecision", 2.5), ""},
      {"mexc", with(with(mexc, "quoteAmountPrecisionMarket", "10"), "baseAssetPrecision", 4), "0.0001/0.0001/10"},
      {"mexc", with(with(mexc, "quoteAmountPrecision", nullptr), "baseAssetPrecision", 4), "0.0001/0.0001/0"},
      {"mexc", with(mexc, "status", 1), "0.01/0.01/5"},
      {"mexc", with(mexc, "status", "1"), "0.01/0.01/5"},
      {"mexc", with(mexc, "status", "ENABLED"), "0.01/0.01/5"},
      {"mexc", with(mexc, "status", "2"), ""},
      {"mexc", with(mexc, "status", "DISABLED"), ""},
      {"mexc", with(mexc, "tradeSideType", "2"), ""},
      {"mexc", with(mexc, "tradeSideType", nullptr), "0.01/0.01/5"},
      {"mexc", with(mexc, "isSpotTradingAllowed", "true"), ""},
      {"mexc", with(mexc, "quoteAsset", "USDC"), ""},
      {"okx", okx, "1E-8/0.00001/0"},
      {"okx", with(okx, "state", "suspend"), ""},
      {"okx", with(okx, "lotSz", "0"), ""},
      {"okx", with(okx, "lotSz", "1E-19"), ""},
      {"okx", with(okx, "minSz", "1000000000000001"), ""},
      {"okx", with(okx, "minSz", nullptr), ""},
      {"okx", with(okx, "baseCcy", "btc"), ""},
      {"okx", with(okx, "baseCcy", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"), "1E-8/0.00001/0"},
      {"okx", with(okx, "baseCcy", "ABCDEFGHIJKLMNOPQRSTUVWXYZA"), ""},
      {"bybit", bybit_row("BTC3L"), ""},
      {"bybit", bybit_row("ETH5S"), ""},
      {"bybit", bybit_row("XRP2L"), ""},
      {"bybit", bybit_row("BTC4L"), "0.000001/0.000011/5"},
      {"bybit", with(bybit_row("BTC"), "status", "PreLaunch"), ""},
  };
  for (const Case& c : cases) {
    Adapter a(c.venue);
    std::string got;
    try {
      const auto r = a.spot.instrument(c.row);
      if (r) got = r->qty_step + "/" + r->min_qty + "/" + r->min_notional;
    } catch (const std::exception&) {
    }
    EXPECT_EQ(got, c.expected) << c.venue << " " << write_packed(c.row).substr(0, 300);
  }
}

TEST(PublicSpot, AmbiguousSymbolsAndCatalogueCache) {
  Adapter a("bybit");
  Json second = bybit_row("DUP");
  second["symbol"] = "DUP-2";
  a.answer("/v5/market/instruments-info",
           bybit_catalog(Json::array({bybit_row("DUP"), bybit_row("ETH"), second, bybit_row("DUP"), bybit_row("BTC3L")})));
  auto cat = a.spot.instruments();
  EXPECT_EQ(cat->size(), 1u);
  EXPECT_EQ(cat->count("ETHUSDT"), 1u);
  EXPECT_EQ(cat->count("DUPUSDT"), 0u);

  a.spot.instruments();
  EXPECT_EQ(a.http.urls.size(), 1u) << "cached";
  a.clock.advance(3'600'000);
  a.spot.instruments();
  EXPECT_EQ(a.http.urls.size(), 2u) << "expired after an hour";
}

TEST(PublicSpot, WhollyRejectedCatalogueIsFetchedAgain) {
  Adapter a("bybit");
  a.answer("/v5/market/instruments-info", bybit_catalog(Json::array({bybit_row("BTC3L"), bybit_row("ETH", "0")})));
  EXPECT_EQ(user_error([&] { a.spot.instruments(); }), "Нет поддерживаемых активных спотовых инструментов USDT.");
  a.answer("/v5/market/instruments-info", bybit_catalog(Json::array({bybit_row("ETH")})));
  EXPECT_EQ(a.spot.instruments()->size(), 1u);
  EXPECT_EQ(a.http.urls.size(), 2u);
}

// A catalogue read that waits for the test, and a clock that counts its readings.
class HeldCatalogue : public net::HttpGetter {
 public:
  explicit HeldCatalogue(std::string body) : body_(std::move(body)) {}
  net::GetResponse get(const net::GetRequest&) override {
    ++requests;
    entered.set();
    release.wait();
    return {200, {}, body_};
  }
  std::atomic<int> requests{0};
  Event entered, release;

 private:
  std::string body_;
};

struct CountingClock : FakeClock {
  std::int64_t wall_ms() override {
    ++readings;
    return FakeClock::wall_ms();
  }
  std::atomic<int> readings{0};
};

TEST(PublicSpot, CallersOfAStaleCatalogueShareOneRead) {
  HeldCatalogue http(write_packed(bybit_catalog(Json::array({bybit_row("ETH")}))));
  CountingClock clock;
  PublicSpot spot("bybit", http, clock);
  http.release.set();
  const auto first = spot.instruments();
  clock.advance(PublicSpot::CATALOG_TTL_MS);
  http.release.clear();
  http.entered.clear();

  std::shared_ptr<const Catalog> got[2];
  std::thread refresh([&] { got[0] = spot.instruments(); });
  http.entered.wait();
  // Only the second caller reads the clock now: once it has, it has found the
  // catalogue stale under the lock and waits for the read in flight.
  const int before = clock.readings;
  std::thread second([&] { got[1] = spot.instruments(); });
  for (int spins = 0; clock.readings == before && spins < 3'000'000; ++spins) std::this_thread::yield();
  EXPECT_NE(clock.readings, before) << "the catalogue's lock is free while its read is in flight";
  http.release.set();
  refresh.join();
  second.join();

  EXPECT_EQ(http.requests, 2) << "one read for the first load, one shared by both callers";
  ASSERT_TRUE(got[0] && got[1]);
  EXPECT_EQ(got[0], got[1]);
  EXPECT_NE(got[0], first);
  EXPECT_EQ(got[0]->count("ETHUSDT"), 1u);
}

// --- tickers ---

TEST(PublicSpot, TickerValidationAndFreshness) {
  Adapter a("okx");
  Json catalog = fixture("okx/spot-instruments.json");
  Json base_row = catalog["data"][0];
  catalog["data"] = Json::array();
  const char* bases[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L"};
  for (const char* b : bases) {
    Json row = base_row;
    row["baseCcy"] = b;
    row["instId"] = std::string(b) + "-USDT";
    catalog["data"].push_back(row);
  }
  a.answer("/api/v5/public/instruments", catalog);
  a.spot.instruments();
  a.clock.advance(1'000);  // past the pacing gap, so the clock stands still
  const std::int64_t now = a.clock.wall;
  const Json doc_row = fixture("okx/spot-tickers.json")["data"][0];
  auto row = [&](const char* base, std::int64_t age_ms, const char* bid, const char* ask, Json bid_sz = "1") {
    Json r = doc_row;
    r["instId"] = std::string(base) + "-USDT";
    r["ts"] = std::to_string(now - age_ms);
    r["bidPx"] = bid;
    r["askPx"] = ask;
    r["bidSz"] = bid_sz;
    return r;
  };
  Json rows = Json::array({
      row("A", 0, "10", "10"),        // equal bid and ask: kept
      row("B", 0, "10.5", "10"),      // bid above ask
      row("C", 0, "0", "10"),         // zero price
      row("D", 0, "9", "10", "0"),    // zero size
      row("E", 61'000, "9", "10"),    // stale
      row("F", -5'000, "9", "10"),    // 5 s ahead: kept
      row("G", -6'000, "9", "10"),    // 6 s ahead
      row("H", 60'000, "9", "10"),    // exactly at the bound: kept
      row("I", 0, "abc", "10"),       // not a number
      row("J", 0, "9", "10", "-1"),   // negative size
      row("ZZZ", 0, "9", "10"),       // not catalogued: skipped, not counted
  });
  Json missing = row("K", 0, "9", "10");
  missing.erase("askPx");
  rows.push_back(missing);
  Json later = row("L", 0, "8", "10");
  rows.push_back(later);
  later["bidPx"] = "9.50";
  rows.push_back(later);  // a later row replaces an earlier one
  a.answer("/api/v5/market/tickers", Json{{"code", "0"}, {"data", rows}});

  const TickerBatch batch = a.spot.tickers();
  EXPECT_EQ(batch.catalog_count, 12);
  EXPECT_EQ(batch.rejected, 8);
  std::string kept;
  for (const Quote& q : batch.quotes) kept += q.symbol + " ";
  EXPECT_EQ(kept, "AUSDT FUSDT HUSDT LUSDT ");
  const Quote& l = batch.quotes.at("LUSDT");
  EXPECT_EQ(l.bid.str(), "9.50");
  EXPECT_EQ(l.native, "L-USDT");
  EXPECT_EQ(l.exchange, "okx");
  EXPECT_EQ(l.received, now);
  EXPECT_EQ(*l.source_time, now);
  EXPECT_EQ(write_packed(batch.to_json()["quotes"]["AUSDT"]).substr(0, 30), R"({"exchange":"okx","symbol":"AU)");

  a.answer("/api/v5/market/tickers", Json{{"code", "0"}, {"data", Json::array({row("B", 0, "10.5", "10")})}});
  EXPECT_EQ(user_error([&] { a.spot.tickers(); }), "Публичный API не вернул пригодных Bid/Ask.");
}

TEST(PublicSpot, DocumentedTickersOfBybitAndMexc) {
  {
    Adapter a("bybit");
    a.answer("/v5/market/instruments-info", fixture("bybit/spot-instruments-info.json"));
    const Json tickers = fixture("bybit/spot-tickers.json");
    a.answer("/v5/market/tickers", tickers);
    a.clock.wall = tickers["time"].get<std::int64_t>() + 300;  // the response time stamps every row
    const TickerBatch batch = a.spot.tickers();
    const Quote& q = batch.quotes.at("BTCUSDT");
    EXPECT_EQ(q.bid.str() + " " + q.ask.str() + " " + q.bid_qty->str() + " " + q.ask_qty->str(), "20517.96 20527.77 2 1.862172");
    EXPECT_EQ(*q.source_time, 1673859087947);
    a.clock.wall += 60'000;
    EXPECT_EQ(user_error([&] { a.spot.tickers(); }), "Публичный API не вернул пригодных Bid/Ask.");
  }
  {
    Adapter a("mexc");
    Json info = fixture("mexc/spot-exchangeInfo-doc2022.json");
    info["symbols"][0].update(Json{{"symbol", "AEUSDT"}, {"status", "1"}, {"baseAsset", "AE"}});
    a.answer("/api/v3/exchangeInfo", info);
    a.answer("/api/v3/ticker/bookTicker", fixture("mexc/spot-bookTicker.json"));
    const TickerBatch batch = a.spot.tickers();
    EXPECT_EQ(batch.quotes.at("AEUSDT").bid.str(), "0.11001");
    EXPECT_FALSE(batch.quotes.at("AEUSDT").source_time.has_value());
    EXPECT_EQ(batch.rejected, 0);
  }
}

// --- books ---

TEST(PublicSpot, BookValidationAndSorting) {
  struct Case {
    Json asks;
    Json bids;
    const char* outcome;  // error text, or the sorted book as asks|bids
  };
  const Case cases[] = {
      {R"([["11","1"],["10.5","2"],["10.50","3"],["12","0"]])"_json, R"([["9","1"],["10","2"],["9.5","0.000"]])"_json,
       "10.5:2 10.50:3 11:1|10:2 9:1"},
      {R"([["11","1"]])"_json, R"([["10","0"]])"_json, "Пустой или перекрещенный стакан."},
      {R"([])"_json, R"([["10","1"]])"_json, "Пустой или перекрещенный стакан."},
      {R"([["10","1"]])"_json, R"([["10.01","1"]])"_json, "Пустой или перекрещенный стакан."},
      {R"([["10","1"]])"_json, R"([["10","1"]])"_json, "10:1|10:1"},
      {R"([["0","1"]])"_json, R"([["9","1"]])"_json, "Некорректный уровень стакана."},
      {R"([["11","-1"]])"_json, R"([["9","1"]])"_json, "Некорректный уровень стакана."},
      {R"([["11"]])"_json, R"([["9","1"]])"_json, "Некорректный уровень стакана."},
      {R"([["11","x"]])"_json, R"([["9","1"]])"_json, "Некорректный уровень стакана."},
      {R"([[11.5, 2, "extra"]])"_json, R"([["9","1","0","4"]])"_json, "11.5:2|9:1"},
  };
  for (const Case& c : cases) {
    Adapter a("bybit");
    a.answer("/v5/market/instruments-info", fixture("bybit/spot-instruments-info.json"));
    Json book = fixture("bybit/spot-orderbook.json");
    book["result"]["a"] = c.asks;
    book["result"]["b"] = c.bids;
    a.answer("/v5/market/orderbook", book);
    std::string got;
    try {
      const BookRecord r = a.spot.book("BTCUSDT");
      for (const Level& l : r.asks) got += (got.empty() ? "" : " ") + l.price + ":" + l.size;
      got += "|";
      std::string bids;
      for (const Level& l : r.bids) bids += (bids.empty() ? "" : " ") + l.price + ":" + l.size;
      got += bids;
      EXPECT_EQ(*r.source_time, 1716863719031);
      EXPECT_EQ(r.native, "BTCUSDT");
    } catch (const UserError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.outcome) << write_packed(c.asks) << " " << write_packed(c.bids);
  }
}

TEST(PublicSpot, BookOfAnotherInstrumentOrUncatalogued) {
  Adapter a("bybit");
  a.answer("/v5/market/instruments-info", fixture("bybit/spot-instruments-info.json"));
  Json book = fixture("bybit/spot-orderbook.json");
  book["result"]["s"] = "ETHUSDT";
  a.answer("/v5/market/orderbook", book);
  EXPECT_EQ(user_error([&] { a.spot.book("BTCUSDT"); }), "Получен стакан другого инструмента.");
  EXPECT_EQ(user_error([&] { a.spot.book("ETHUSDT"); }), "Инструмент отсутствует в активном спотовом каталоге.");
  EXPECT_EQ(a.http.urls.back().find("symbol=ETHUSDT"), std::string::npos);
}

TEST(PublicSpot, DocumentedBooksOfOkxAndMexc) {
  {
    Adapter a("okx");
    a.answer("/api/v5/public/instruments", fixture("okx/spot-instruments.json"));
    a.answer("/api/v5/market/books", fixture("okx/spot-books.json"));
    const BookRecord r = a.spot.book("BTCUSDT");
    EXPECT_EQ(write_packed(r.to_json()).substr(0, 60), R"({"asks":[["41006.8","0.60038921"]],"bids":[["41006.3","0.301)");
    EXPECT_EQ(*r.source_time, 1629966436396);
    EXPECT_EQ(a.http.urls.back(), "https://venue.test/api/v5/market/books?instId=BTC-USDT&sz=50");
  }
  {
    Adapter a("mexc");
    Json info = fixture("mexc/spot-exchangeInfo-doc2022.json");
    info["symbols"][0].update(Json{{"symbol", "ABCUSDT"}, {"status", "1"}, {"baseAsset", "ABC"}});
    a.answer("/api/v3/exchangeInfo", info);
    a.answer("/api/v3/depth", fixture("mexc/spot-depth.json"));  // documented example: bid 15 above ask 14
    EXPECT_EQ(user_error([&] { a.spot.book("ABCUSDT"); }), "Пустой или перекрещенный стакан.");
    Json depth = fixture("mexc/spot-depth.json");
    depth["asks"][0][0] = "16.0000";
    a.answer("/api/v3/depth", depth);
    const BookRecord r = a.spot.book("ABCUSDT");
    EXPECT_FALSE(r.source_time.has_value());
    EXPECT_EQ(r.asks[0].price, "16.0000");
  }
}

}  // namespace
}  // namespace qv::venues
