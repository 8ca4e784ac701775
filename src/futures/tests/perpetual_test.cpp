// Perpetual adapters: funding interval inference, book normalisation, the venue
// rules over canned answers, and all three venues against the simulator.
#include <gtest/gtest.h>

#include <memory>

#include "core/decimal.hpp"
#include "core/input.hpp"
#include "futures/perpetual.hpp"
#include "futures/tests/support.hpp"
#include "net/https_client.hpp"
#include "support/sim_hosts.hpp"
#include "venue-sim/sim.hpp"
#include "venues/registry.hpp"

namespace qv::futures {
namespace {

using test::FakeClock;
using test::FakeGetter;
using test::user_error;

// One hour in milliseconds, the unit of the settlement times here, so 8 * H is 28'800'000.
constexpr std::int64_t H = 3'600'000;

// Rows keep the order given, which lets a case pass them newest first. The rate is the same
// throughout because the times alone decide these cases.
Json times(std::initializer_list<std::int64_t> ms) {
  Json out = Json::array();
  for (std::int64_t t : ms) out.push_back(Json{{"time", t}, {"rate", "0.0001"}});
  return out;
}

TEST(FundingInterval, RegularGapsJitterAndIrregularHistories) {
  // Integer division rounds down to a whole multiple of 8 h: 1'700'000'000'000 becomes
  // 1'699'977'600'000.
  const std::int64_t t = 1'700'000'000'000 / (8 * H) * (8 * H);
  struct Case {
    const char* name;
    Json history;
    const char* hours;  // nullptr: no interval
  };
  // In the 700/-600 case the gaps are 8 h + 700 ms and 8 h - 1300 ms, and the answer is still
  // exactly "8", so jitter does not leak into the result. At 2001 the gaps are 8 h + 2001 ms and 8
  // h - 2001 ms, and there is no interval. The repeated time leaves two distinct settlements, as
  // few as the case before it. The text rows carry no rate, so the interval must not depend on
  // one.
  const Case cases[] = {
      {"three settlements 8 h apart", times({t, t + 8 * H, t + 16 * H}), "8"},
      {"newest first, as bybit answers", times({t + 8 * H, t + 4 * H, t}), "4"},
      {"hourly", times({t, t + H, t + 2 * H}), "1"},
      {"90 minutes", times({t, t + 90 * 60'000, t + 180 * 60'000}), "1.5"},
      {"jitter within 2000 ms", times({t, t + 8 * H + 700, t + 16 * H - 600}), "8"},
      {"jitter beyond 2000 ms", times({t, t + 8 * H + 2001, t + 16 * H}), nullptr},
      {"only two settlements", times({t, t + 8 * H}), nullptr},
      {"a repeated time does not count twice", times({t, t, t + 8 * H}), nullptr},
      {"gaps of 8 and 4 hours", times({t, t + 8 * H, t + 12 * H}), nullptr},
      {"gaps above one day", times({t, t + 25 * H, t + 50 * H}), nullptr},
      {"times as text", Json::array({Json{{"time", std::to_string(t)}}, Json{{"time", std::to_string(t + 8 * H)}},
                                     Json{{"time", std::to_string(t + 16 * H)}}}),
       "8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hours = funding_interval(c.history);
    if (c.hours == nullptr) {
      // The streamed text is evaluated only when the expectation fails, so an empty optional is
      // not dereferenced on the passing path.
      EXPECT_FALSE(hours.has_value()) << hours->str();
    } else {
      // ASSERT rather than EXPECT: it leaves the test before the next line would dereference an
      // empty optional, at the price of not running the remaining cases.
      ASSERT_TRUE(hours.has_value());
      EXPECT_EQ(hours->str(), c.hours);
    }
  }
}

TEST(BookNormalisation, DropsEmptyLevelsScalesSortsAndRefusesBadBooks) {
  const Json asks = Json::parse(R"([["101.5","3"],["101","12"],["102","0"],["103","-1"]])");
  const Json bids = Json::parse(R"([["99","1"],["100","5","ignored"]])");
  // The factor turns contracts into coins: 12 * 0.01 = 0.12 and 3 * 0.01 = 0.03. The levels of
  // quantity 0 and -1 disappear without an error, and a third element in a level is ignored.
  const Json book = normalise_levels(asks, bids, Decimal("0.01"));
  EXPECT_EQ(book["asks"], Json::parse(R"([["101","0.12"],["101.5","0.03"]])"));
  // Bids come out highest first and asks lowest first, whatever the input order, so the front of
  // either side is its best price.
  EXPECT_EQ(book["bids"], Json::parse(R"([["100","0.05"],["99","0.01"]])"));

  // A valid bid side shared by the cases below, so that the ask side decides the outcome of each.
  const Json one_bid = Json::parse(R"([["100","1"]])");
  // Dropping the only ask for its zero quantity leaves that side empty, and an empty side is
  // refused.
  EXPECT_EQ(user_error([&] { normalise_levels(Json::parse(R"([["101","0"]])"), one_bid, ONE); }),
            "Некорректный стакан фьючерса.");
  // A zero price is refused outright, unlike a zero quantity, which in the first book only removed
  // its level.
  EXPECT_EQ(user_error([&] { normalise_levels(Json::parse(R"([["0","1"]])"), one_bid, ONE); }),
            "Некорректный стакан фьючерса.");
  EXPECT_EQ(user_error([&] { normalise_levels(Json::parse(R"([["99.5","1"]])"), one_bid, ONE); }),
            "Перекрещенный стакан.");
  EXPECT_NO_THROW(normalise_levels(Json::parse(R"([["100","1"]])"), one_bid, ONE));  // equal best prices pass
}

// OKX answers for BTC-USDT-SWAP at the fake clock's time.
class OkxCanned : public ::testing::Test {
 protected:
  // The overrides are set through a free function and not on the adapter, so the canned tests pass
  // an empty set before they build one.
  void SetUp() override {
    venues::set_host_overrides({});
    const std::int64_t t = clock.wall;
    http.answers["/api/v5/public/instruments"] = R"({"code":"0","data":[
      {"instId":"BTC-USDT-SWAP","settleCcy":"USDT","ctType":"linear","state":"live","ctValCcy":"BTC",
       "ctVal":"0.01","ctMult":"1","lotSz":"0.01","minSz":"0.01","maxMktSz":"12"},
      {"instId":"BTC-USD-SWAP","settleCcy":"BTC","ctType":"inverse","state":"live","ctValCcy":"USD",
       "ctVal":"100","ctMult":"1","lotSz":"1","minSz":"1","maxMktSz":""},
      {"instId":"ETH-USDT-SWAP","settleCcy":"USDT","ctType":"linear","state":"live","ctValCcy":"BTC",
       "ctVal":"0.1","lotSz":"1","minSz":"1"}]})";
    ticker(t - 100);
    // The two announced settlements lie 2 h and 6 h ahead, so the gap between them is 4 h.
    http.answers["/api/v5/public/funding-rate"] =
        R"({"code":"0","data":[{"fundingRate":"0.0001","fundingTime":")" + std::to_string(t + 2 * H) +
        R"(","nextFundingTime":")" + std::to_string(t + 6 * H) + R"("}]})";
    // A single past settlement cannot give an interval, so the expected one must come from the
    // announced times above. `realizedRate` is empty here, and the history is expected to carry
    // the 0.0002 of `fundingRate`.
    http.answers["/api/v5/public/funding-rate-history"] =
        R"({"code":"0","data":[{"fundingTime":")" + std::to_string(t - 2 * H) +
        R"(","fundingRate":"0.0002","realizedRate":""}]})";
    http.answers["/api/v5/public/mark-price"] = R"({"code":"0","data":[{"markPx":"100.5"}]})";
    http.answers["/api/v5/market/books"] = R"({"code":"0","data":[{"asks":[["101","12","0","1"],["102","0","0","1"]],
      "bids":[["100","5","0","1"]],"ts":")" + std::to_string(t - 50) + R"("}]})";
  }
  // Replaces the canned ticker answer, so a test can move the quote's time after SetUp or follow a
  // clock it has advanced.
  void ticker(std::int64_t ts) {
    http.answers["/api/v5/market/ticker"] =
        R"({"code":"0","data":[{"bidPx":"100","askPx":"101","ts":")" + std::to_string(ts) + R"("}]})";
  }
  FakeClock clock;
  FakeGetter http;
};

TEST_F(OkxCanned, ContractValueScalesStepsLimitsAndBooks) {
  Perpetual okx("okx", http, clock);
  const Catalog catalog = okx.instruments();
  ASSERT_EQ(catalog.size(), 1u);  // the inverse contract and the mismatched contract currency are left out
  const Json spec = catalog.at("BTCUSDT").to_json();
  EXPECT_EQ(spec["native"], "BTC-USDT-SWAP");
  // Steps and limits are in coins: a lot of 0.01 contracts * 0.01 coin = 0.0001, and the market
  // limit of 12 contracts becomes 0.12.
  EXPECT_EQ(spec["qty_step"], "0.0001");
  EXPECT_EQ(spec["min_qty"], "0.0001");
  EXPECT_EQ(spec["max_qty"], "0.12");
  // The canned row names no minimum notional, which is reported as "0" and not as null.
  EXPECT_EQ(spec["min_notional"], "0");
  EXPECT_EQ(spec["contract_value"], "0.01");

  const Json quote = okx.fetch("BTCUSDT").to_json();
  EXPECT_EQ(quote["book"]["asks"], Json::parse(R"([["101","0.12"]])"));
  EXPECT_EQ(quote["book"]["bids"], Json::parse(R"([["100","0.05"]])"));
  EXPECT_EQ(quote["index"], nullptr);
  EXPECT_EQ(quote["mark"], "100.5");
  EXPECT_EQ(quote["next_funding"], clock.wall + 2 * H);
  EXPECT_EQ(quote["funding_interval_hours"], "4");  // from the two announced settlement times
  // 0.0001 per settlement * 24 / 4 settlements a day * 100 = 0.06 percent. Comparing as Decimal
  // keeps the check independent of trailing zeros in the text.
  EXPECT_EQ(Decimal(quote["funding_24h_pct"].get<std::string>()), Decimal("0.06"));
  EXPECT_EQ(quote["history"], Json::parse(R"([{"time":)" + std::to_string(clock.wall - 2 * H) + R"(,"rate":"0.0002"}])"));
  EXPECT_EQ(quote["book"]["source_time"], clock.wall - 50);
  EXPECT_EQ(quote["book"]["contract_value"], "0.01");
  // Joining the keys in iteration order pins the order as well as the set: adding, dropping or
  // moving a key of the quote or its book fails here.
  std::string keys;
  for (const auto& [key, value] : quote.items()) keys += key + " ";
  keys += "|";
  for (const auto& [key, value] : quote["book"].items()) keys += " " + key;
  EXPECT_EQ(keys, "exchange symbol base market settle bid ask mark index time received funding_rate next_funding "
                  "funding_interval_hours funding_24h_pct funding_kind history book contract_value | asks bids symbol "
                  "base quote settle native qty_step min_qty min_notional max_qty contract_value exchange received "
                  "source_time latency_ms");
}

// A book's latency starts when its request leaves the venue's pacing turn: the
// wait for that turn is not the venue's slowness.
TEST_F(OkxCanned, BookLatencyStartsAtThePacingTurn) {
  // Advances the wall clock by the time slept, so that a pacing wait wrongly counted as latency
  // would show up in the figures below.
  struct WallSleeps : FakeClock {
    void sleep_for(std::chrono::milliseconds d) override {
      FakeClock::sleep_for(d);
      wall += d.count();
    }
  } paced;
  http.on_get = [&](const std::string&) { paced.wall += 40; };  // every answer takes 40 ms
  Perpetual okx("okx", http, paced);
  EXPECT_EQ(okx.fetch("BTCUSDT").book->latency_ms, 40);
  const PerpetualBook book = okx.book("BTCUSDT");  // right after: it waits for its turn first
  ASSERT_FALSE(paced.sleeps.empty());
  // The call spends 60 ms waiting and 40 ms on the answer. Latency measured from the start of the
  // call would be 100 ms instead of the 40 expected next.
  EXPECT_EQ(paced.sleeps.back(), std::chrono::milliseconds(60));
  EXPECT_EQ(book.latency_ms, 40);
}

TEST_F(OkxCanned, QuoteTimeMustLieWithinFiveSecondsAheadAndThirtyBehind) {
  const std::int64_t t = clock.wall;
  // Both limits are inclusive: exactly 30'000 ms behind and 5'000 ms ahead pass, one millisecond
  // further fails.
  const struct {
    std::int64_t ts;
    bool ok;
  } cases[] = {{t - 30'000, true}, {t - 30'001, false}, {t - 31'000, false},
               {t + 5'000, true},  {t + 5'001, false},  {t + 6'000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ts - t);
    // A new adapter per case, since a spec recorded by an earlier good quote would make the
    // has_value check below pass for a bad one.
    Perpetual okx("okx", http, clock);
    ticker(c.ts);
    EXPECT_EQ(user_error([&] { okx.fetch("BTCUSDT").to_json(); }), c.ok ? "(no failure)" : "Котировка фьючерса устарела или некорректна.");
    // A failed fetch records no spec.
    EXPECT_EQ(okx.spec("BTCUSDT").has_value(), c.ok);
  }
}

TEST_F(OkxCanned, BadContractSizeFailsTheWholeCatalogue) {
  // A size of 0 is below the smallest allowed 1e-18. The row is otherwise an eligible live linear
  // contract, so it raises an error, where rows of an unsuitable kind are quietly left out.
  http.answers["/api/v5/public/instruments"] = R"({"code":"0","data":[
      {"instId":"BTC-USDT-SWAP","settleCcy":"USDT","ctType":"linear","state":"live","ctValCcy":"BTC",
       "ctVal":"0","lotSz":"0.01","minSz":"0.01"}]})";
  Perpetual okx("okx", http, clock);
  EXPECT_EQ(user_error([&] { okx.instruments(); }), "Размер контракта: допустимо от 1e-18 до 1e9.");
}

TEST_F(OkxCanned, SymbolsAreCheckedBeforeAnyRequestAndBooksNeedAFetch) {
  Perpetual okx("okx", http, clock);
  // In turn: a separator, lower case, another quote currency, and a quote currency with no base in
  // front of it.
  for (const char* bad : {"BTC-USDT", "btcusdt", "BTCUSDC", "USDT"})
    EXPECT_EQ(user_error([&] { okx.fetch(bad); }), "Нужен линейный контракт USDT.") << bad;
  // Well formed, but the canned ETH row has a contract currency of BTC and was left out of the
  // catalogue, so the lookup fails instead of the format check.
  EXPECT_EQ(user_error([&] { okx.fetch("ETHUSDT"); }), "Активный линейный контракт USDT не найден.");
  // A book needs the contract's spec to scale its levels, and a successful fetch records that
  // spec. The zero count below shows the refusal comes before the book request.
  EXPECT_EQ(user_error([&] { okx.book("BTCUSDT").to_json(); }), "Сначала получите спецификацию контракта.");
  EXPECT_EQ(http.count("/api/v5/market/books"), 0u);

  okx.fetch("BTCUSDT").to_json();
  const std::size_t catalogue_loads = http.count("/public/instruments");
  const Json book = okx.book("BTCUSDT").to_json();
  EXPECT_EQ(book["asks"], Json::parse(R"([["101","0.12"]])"));
  EXPECT_EQ(http.count("/public/instruments"), catalogue_loads);
  // One book request came from the fetch and one from the direct call.
  EXPECT_EQ(http.count("/api/v5/market/books"), 2u);

  // The catalogue is served from its cache for an hour, then loaded again.
  okx.instruments();
  EXPECT_EQ(http.count("/public/instruments"), 1u);
  // Exactly one hour is already enough to expire the catalogue. The ticker has to move along with
  // the clock, or the fetch would fail on a quote an hour old.
  clock.wall += 3'600'000;
  ticker(clock.wall);
  okx.fetch("BTCUSDT").to_json();
  EXPECT_EQ(http.count("/public/instruments"), 2u);
}

TEST(BinanceCanned, ContractRowsFundingHistoryAndRateTypes) {
  venues::set_host_overrides({});
  FakeClock clock;
  FakeGetter http;
  // The last 8 h boundary at or before the fake clock, so the settlements built back from it are
  // not in the future.
  const std::int64_t t = clock.wall / (8 * H) * (8 * H);
  // The two lot filters differ only in `maxQty`, 1000 against 120, and the market one is expected
  // as the limit. The quarterly contract shares margin and quote currency with the perpetual, so
  // its contract type must exclude it.
  http.answers["/fapi/v1/exchangeInfo"] = R"({"symbols":[
    {"symbol":"BTCUSDT","status":"TRADING","contractType":"PERPETUAL","marginAsset":"USDT","quoteAsset":"USDT",
     "baseAsset":"BTC","filters":[{"filterType":"LOT_SIZE","stepSize":"0.001","minQty":"0.001","maxQty":"1000"},
       {"filterType":"MARKET_LOT_SIZE","stepSize":"0.001","minQty":"0.001","maxQty":"120"},
       {"filterType":"MIN_NOTIONAL","notional":"100"}]},
    {"symbol":"BTCUSDT_260626","status":"TRADING","contractType":"CURRENT_QUARTER","marginAsset":"USDT",
     "quoteAsset":"USDT","baseAsset":"BTC","filters":[{"filterType":"LOT_SIZE","stepSize":"0.001","minQty":"0.001",
     "maxQty":"1000"}]}]})";
  http.answers["/fapi/v1/premiumIndex"] = R"({"markPrice":"100.10000000","indexPrice":"100.05123400",
    "lastFundingRate":"0.00010000","nextFundingTime":)" + std::to_string(t + 8 * H) +
                                          R"(,"time":)" + std::to_string(clock.wall - 10) + "}";
  http.answers["/fapi/v1/ticker/bookTicker"] = R"({"bidPrice":"100.0","askPrice":"100.2"})";
  // `T` is set 5 ms before `E` so that the source time check can tell which of the two was taken:
  // it expects `T`.
  http.answers["/fapi/v1/depth"] = R"({"E":)" + std::to_string(clock.wall) + R"(,"T":)" + std::to_string(clock.wall - 5) +
                                   R"(,"asks":[["100.2","3"]],"bids":[["100.0","2"]]})";
  auto history = [&](const std::string& rows) { http.answers["/fapi/v1/fundingRate"] = rows; };
  // A null `kind` omits the `rateType` key altogether; such a row counts as an ordinary
  // settlement.
  auto row = [](std::int64_t time, const char* kind) {
    std::string r = R"({"fundingTime":)" + std::to_string(time) + R"(,"fundingRate":"0.00010000")";
    if (kind != nullptr) r += std::string(R"(,"rateType":")") + kind + "\"";
    return r + "}";
  };

  Perpetual binance("binance", http, clock);
  const Catalog catalog = binance.instruments();
  ASSERT_EQ(catalog.size(), 1u);
  const Json spec = catalog.at("BTCUSDT").to_json();
  EXPECT_EQ(spec["qty_step"], "0.001");
  EXPECT_EQ(spec["min_qty"], "0.001");
  EXPECT_EQ(spec["min_notional"], "100");  // the contract filter's `notional`
  EXPECT_EQ(spec["max_qty"], "120");
  EXPECT_EQ(spec["max_notional"], nullptr);
  // The catalogue is the first request made. The trailing "?" stays even though the query is
  // empty.
  EXPECT_EQ(http.urls.front(), "https://fapi.binance.com/fapi/v1/exchangeInfo?");

  // A settlement that is not Regular is left out of the history and the interval.
  history("[" + row(t - 16 * H, nullptr) + "," + row(t - 12 * H, "Irregular") + "," + row(t - 8 * H, "Regular") + "," +
          row(t, nullptr) + "]");
  // Without the Irregular row the times are 8 h apart. Kept in, it would make the gaps 4, 4 and 8
  // h, which give no interval. The daily figure is then 0.0001 * 3 * 100 = 0.03.
  Json quote = binance.fetch("BTCUSDT").to_json();
  EXPECT_EQ(quote["history"].size(), 3u);
  EXPECT_EQ(quote["funding_interval_hours"], "8");
  EXPECT_EQ(Decimal(quote["funding_24h_pct"].get<std::string>()), Decimal("0.03"));
  EXPECT_EQ(quote["index"], "100.05123400");  // the venue's text
  EXPECT_EQ(quote["mark"], "100.10000000");
  EXPECT_EQ(quote["book"]["source_time"], clock.wall - 5);

  // Gaps of 8 and 4 hours give no interval and no daily figure.
  history("[" + row(t - 12 * H, nullptr) + "," + row(t - 4 * H, nullptr) + "," + row(t, nullptr) + "]");
  quote = binance.fetch("BTCUSDT").to_json();
  EXPECT_EQ(quote["funding_interval_hours"], nullptr);
  EXPECT_EQ(quote["funding_24h_pct"], nullptr);
}

// ---- against the simulator over loopback HTTPS -------------------------------

class PerpetualSim : public ::testing::Test {
 protected:
  // The client is created once the simulator and its hosts exist, and as the last member it is
  // destroyed before them.
  void SetUp() override { client = std::make_unique<net::HttpsClient>(); }
  sim::Simulator sim;
  qv::test::SimHosts hosts{sim};
  std::unique_ptr<net::HttpsClient> client;
};

TEST_F(PerpetualSim, ThreeVenuesWithTheirFundingIntervals) {
  const struct {
    const char* venue;
    const char* symbol;
    const char* hours;  // nullptr: irregular history
  } cases[] = {
      {"bybit", "BTCUSDT", "8"},   {"bybit", "ETHUSDT", "4"},   {"bybit", "SOLUSDT", "8"},
      {"binance", "BTCUSDT", "8"}, {"binance", "ETHUSDT", "4"}, {"binance", "SOLUSDT", nullptr},
      {"okx", "BTCUSDT", "8"},     {"okx", "ETHUSDT", "4"},     {"okx", "SOLUSDT", "1"},
  };
  // One adapter per venue serves its three symbols and stays alive for the catalogue and spec
  // checks after the loop.
  std::map<std::string, std::unique_ptr<Perpetual>> adapters;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.venue) + " " + c.symbol);
    auto& adapter = adapters[c.venue];
    if (!adapter) adapter = std::make_unique<Perpetual>(c.venue, *client);
    const Json quote = adapter->fetch(c.symbol).to_json();
    EXPECT_EQ(quote["market"], "linear-perpetual");
    EXPECT_EQ(quote["funding_kind"], FUNDING_KIND);
    EXPECT_EQ(quote["book"]["asks"].size(), 50u);
    EXPECT_FALSE(quote["book"]["source_time"].is_null());
    if (c.hours == nullptr) {
      EXPECT_TRUE(quote["funding_interval_hours"].is_null());
      EXPECT_TRUE(quote["funding_24h_pct"].is_null());
    } else {
      ASSERT_TRUE(quote["funding_interval_hours"].is_string()) << quote.dump();
      EXPECT_EQ(quote["funding_interval_hours"], c.hours);
      // 2400 is 24 hours times 100 for percent; at 8 h that is a factor of 300, so a rate of
      // 0.0001 gives 0.03.
      const Decimal expected = Decimal(quote["funding_rate"].get<std::string>()) * Decimal(2400) / Decimal(c.hours);
      EXPECT_EQ(Decimal(quote["funding_24h_pct"].get<std::string>()), expected);
    }
    // Works because the fetch above has recorded this symbol's spec in the same adapter.
    const Json book = adapter->book(c.symbol).to_json();
    EXPECT_EQ(book["exchange"], c.venue);
    EXPECT_EQ(book["symbol"], c.symbol);
  }
  // Bybit's catalogue comes in cursor pages; dated and USDC contracts stay out.
  const Catalog bybit = adapters["bybit"]->instruments();
  EXPECT_EQ(bybit.count("BTCUSDT"), 1u);
  EXPECT_EQ(bybit.count("ETHPERP"), 0u);
  EXPECT_EQ(bybit.count("BTCUSDT-26JUN26"), 0u);
  std::size_t pages = 0;
  // Adds 1 for each matching request, because `+=` binds looser than `&&`. At least two show that
  // the catalogue was read past its first page.
  for (const auto& r : sim.requests()) pages += r.venue == "bybit" && r.endpoint == "catalog" && r.target.find("limit=1000") != std::string::npos;
  EXPECT_GE(pages, 2u);
  // OKX books count contracts: BTC contracts of 0.01 coin.
  const Json okx_btc = adapters["okx"]->spec("BTCUSDT")->to_json();
  EXPECT_EQ(okx_btc["contract_value"], "0.01");
  EXPECT_EQ(okx_btc["qty_step"], "0.0001");
}

// The simulator's inactive, empty and other-book faults reach the perpetual endpoints too.
TEST_F(PerpetualSim, InactiveEmptyAndOtherBookFaults) {
  // The simulator keeps Binance futures under a key of its own, while the adapter is simply
  // "binance", hence two name columns.
  const struct {
    const char* venue;  // the simulator's key
    const char* adapter;
    const char* endpoint;
    const char* kind;
    const char* expected;
  } cases[] = {
      {"bybit", "bybit", "catalog", "inactive", "Требуется активный бессрочный контракт с расчётом в USDT."},
      {"okx", "okx", "perp-catalog", "inactive", "Активный линейный контракт USDT не найден."},
      {"binance-futures", "binance", "perp-catalog", "inactive", "Активный линейный контракт USDT не найден."},
      {"bybit", "bybit", "book", "other-book", "Получен стакан другого инструмента."},
      {"bybit", "bybit", "book", "empty", "Некорректный стакан фьючерса."},
      {"okx", "okx", "perp-book", "empty", "Некорректный стакан фьючерса."},
      {"binance-futures", "binance", "perp-book", "empty", "Некорректный стакан фьючерса."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.venue) + " " + c.endpoint + " " + c.kind);
    // A new adapter per case starts with no cached catalogue, so the catalogue faults reach it.
    Perpetual adapter(c.adapter, *client);
    sim.set_fault(c.venue, c.endpoint, sim::Fault{c.kind, 0, -1});
    EXPECT_EQ(user_error([&] { adapter.fetch("ETHUSDT"); }), c.expected);
    sim.clear_faults();
  }
  // Another contract's book at OKX and Binance (which do not name it) is priced as ETH's: the levels show it.
  Perpetual okx("okx", *client);
  // Fetched before the fault is set: this records the spec that `book` needs and keeps the genuine
  // best ask for comparison.
  const PerpetualBook own = okx.fetch("ETHUSDT").book.value();
  sim.set_fault("okx", "perp-book", sim::Fault{"other-book", 0, 1});
  EXPECT_NE(okx.book("ETHUSDT").asks.front().price, own.asks.front().price);
}

}  // namespace
}  // namespace qv::futures
