#include "venues/bybit_market.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "core/errors.hpp"
#include "core/event.hpp"
#include "net/https_client.hpp"
#include "support/testsupport.hpp"
#include "venues/tests/fakes.hpp"

namespace qv::venues {
namespace {

using ManualClock = qv::test::FakeClock;
using test::user_error;

std::string fixture(const std::string& name) {
  return qv::test::read_file(qv::test::data_path("venue-fixtures/bybit/" + name));
}

// The docs give no linear ticker example; linear and inverse share the fields,
// so the inverse example stands in under a USDT symbol.
Json linear_ticker() {
  Json t = parse_json(fixture("inverse-tickers.json"));
  t["result"]["category"] = "linear";
  t["result"]["list"][0]["symbol"] = "BTCUSDT";
  return t;
}

// Serves Bybit answers by endpoint and records every request.
class FakeBybit : public net::HttpGetter {
 public:
  FakeBybit() {
    answers["instruments-info"] = fixture("linear-instruments-info.json");
    answers["tickers"] = linear_ticker().dump();
    answers["funding/history"] = fixture("linear-funding-history.json");
  }
  net::GetResponse get(const net::GetRequest& request) override {
    requests.push_back(request);
    std::string path = request.url.substr(0, request.url.find('?'));
    std::string endpoint = path.substr(path.find("/v5/market/") + 11);
    net::GetResponse response;
    response.status = status;
    response.body = answers.at(endpoint);
    if (response.body.size() > request.max_body) throw net::BodyTooLarge("body above the limit");
    return response;
  }
  int count(const std::string& endpoint) const {
    int n = 0;
    for (const auto& r : requests)
      if (r.url.find("/v5/market/" + endpoint + "?") != std::string::npos) ++n;
    return n;
  }
  std::map<std::string, std::string> answers;
  std::vector<net::GetRequest> requests;
  int status = 200;
};

TEST(BybitMarket, BuildsAQuoteFromTheDocumentedAnswers) {
  FakeBybit http;
  ManualClock clock;
  BybitMarket market(http, clock, "https://127.0.0.1:9");
  Json q = market.fetch("BTCUSDT");
  EXPECT_EQ(q, parse_json(R"({"symbol": "BTCUSDT", "source": "bybit", "time": 1760352369814,
    "last": "120635.50", "mark": "114898.43", "index": "114890.92", "bid": "103401.00", "ask": "109152.80",
    "change_pct": "14.242500", "funding_rate": "0.0001", "next_funding": 1760371200000,
    "instrument": {"tick_size": "0.10", "qty_step": "0.001", "min_qty": "0.001", "min_notional": "5",
                   "max_market_qty": "500.000", "max_leverage": "100.00", "funding_interval_min": 480},
    "funding_events": [{"time": 1672041600000, "rate": "0.0001"}]})"))
      << q.dump();
  ASSERT_EQ(http.requests.size(), 3u);
  EXPECT_EQ(http.requests[0].url, "https://127.0.0.1:9/v5/market/instruments-info?category=linear&symbol=BTCUSDT");
  EXPECT_EQ(http.requests[1].url, "https://127.0.0.1:9/v5/market/tickers?category=linear&symbol=BTCUSDT");
  EXPECT_EQ(http.requests[2].url,
            "https://127.0.0.1:9/v5/market/funding/history?category=linear&symbol=BTCUSDT&limit=3");
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(http.requests[0].headers, (Headers{{"User-Agent", "Halvory-Paper/0.1"}, {"Accept", "application/json"}}));
  EXPECT_EQ(http.requests[0].timeout, std::chrono::milliseconds(10'000));
  EXPECT_EQ(http.requests[0].max_body, 2'000'000u);
}

TEST(BybitMarket, CachesInstrumentsForAnHourAndFundingFor20Seconds) {
  FakeBybit http;
  ManualClock clock;
  BybitMarket market(http, clock);
  market.fetch("BTCUSDT");
  clock.advance(20'000);
  market.fetch("BTCUSDT");
  EXPECT_EQ(http.count("tickers"), 2);
  EXPECT_EQ(http.count("funding/history"), 1);
  clock.advance(1);
  market.fetch("BTCUSDT");
  EXPECT_EQ(http.count("funding/history"), 2);
  EXPECT_EQ(http.count("instruments-info"), 1);
  clock.advance(3'600'000);
  market.fetch("BTCUSDT");
  EXPECT_EQ(http.count("instruments-info"), 2);
}

// The first ticker request is held until the test lets it go (or a generous
// guard passes, so that a fetch serialised behind it fails instead of hanging).
class HeldFirstTicker : public FakeBybit {
 public:
  net::GetResponse get(const net::GetRequest& request) override {
    bool hold = false;
    {
      std::lock_guard guard(lock_);
      hold = request.url.find("/tickers?") != std::string::npos && !held_;
      held_ = held_ || hold;
    }
    if (hold) {
      entered.set();
      released_in_time = release.wait_for(std::chrono::seconds(60));
    }
    std::lock_guard guard(lock_);
    return FakeBybit::get(request);
  }
  int count(const std::string& endpoint) {
    std::lock_guard guard(lock_);
    return FakeBybit::count(endpoint);
  }
  Event entered, release;
  std::atomic<bool> released_in_time{false};

 private:
  std::mutex lock_;
  bool held_ = false;
};

TEST(BybitMarket, AFetchIsNotHeldBehindAnotherCallersSlowRequest) {
  HeldFirstTicker http;
  ManualClock clock;
  BybitMarket market(http, clock);
  Json first;
  std::thread slow([&] { first = market.fetch("BTCUSDT"); });
  http.entered.wait();  // the limits are kept; the first caller's ticker request is in flight
  const Json second = market.fetch("BTCUSDT");
  http.release.set();
  slow.join();

  EXPECT_TRUE(http.released_in_time) << "the second fetch waited for the first one's request";
  EXPECT_EQ(first, second);
  EXPECT_EQ(http.count("instruments-info"), 1);
  EXPECT_EQ(http.count("tickers"), 2);
  EXPECT_EQ(http.count("funding/history"), 1) << "the events the second fetch read serve the first";
}

TEST(BybitMarket, RefusesWithItsOwnMessages) {
  struct Case {
    std::string symbol;
    std::function<void(FakeBybit&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"btcusdt", [](FakeBybit&) {}, "Неподдерживаемая торговая пара."},
      {"BTCUSD", [](FakeBybit&) {}, "Неподдерживаемая торговая пара."},
      {"BTCUSDT", [](FakeBybit& h) { h.answers["tickers"] = fixture("error-retcode-minimal.json"); },
       "Bybit вернул ошибку публичного API."},
      {"BTCUSDT", [](FakeBybit& h) { h.answers["funding/history"] = fixture("error-retcode-with-result.json"); },
       "Bybit вернул ошибку публичного API."},
      {"ETHUSDT", [](FakeBybit&) {}, "Bybit вернул другую торговую пару."},  // instruments are not checked by name
      {"BTCUSDT", [](FakeBybit& h) { h.answers["tickers"] = std::string(2'000'001, ' '); },
       "Слишком большой ответ Bybit."},
      {"BTCUSDT",
       [](FakeBybit& h) {
         Json i = parse_json(h.answers["instruments-info"]);
         i["result"]["list"][0]["status"] = "PreLaunch";
         h.answers["instruments-info"] = i.dump();
       },
       "Требуется активный бессрочный контракт с расчётом в USDT."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    FakeBybit http;
    c.change(http);
    ManualClock clock;
    BybitMarket market(http, clock);
    EXPECT_EQ(user_error([&] { market.fetch(c.symbol); }), c.message);
  }

  // A contract that does not trade is not cached; an HTTP error is not a user message.
  FakeBybit http;
  Json i = parse_json(http.answers["instruments-info"]);
  i["result"]["list"][0]["contractType"] = "LinearFutures";
  http.answers["instruments-info"] = i.dump();
  ManualClock clock;
  BybitMarket market(http, clock);
  EXPECT_THROW(market.fetch("BTCUSDT"), UserError);
  EXPECT_THROW(market.fetch("BTCUSDT"), UserError);
  EXPECT_EQ(http.count("instruments-info"), 2);
  http.answers["instruments-info"] = fixture("linear-instruments-info.json");
  http.status = 503;
  try {
    market.fetch("BTCUSDT");
    ADD_FAILURE() << "no failure";
  } catch (const UserError&) {
    ADD_FAILURE() << "an HTTP error became a user message";
  } catch (const std::exception&) {
  }
}

TEST(BybitMarket, IndexIsNullWhenMissingOrEmpty) {
  for (bool remove : {true, false}) {
    FakeBybit http;
    Json t = linear_ticker();
    if (remove)
      t["result"]["list"][0].erase("indexPrice");
    else
      t["result"]["list"][0]["indexPrice"] = "";
    http.answers["tickers"] = t.dump();
    ManualClock clock;
    BybitMarket market(http, clock);
    EXPECT_TRUE(market.fetch("BTCUSDT")["index"].is_null());
  }
}

}  // namespace
}  // namespace qv::venues
