// The live book's message rules for the three venues, without sockets.
#include "spot/book_state.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/errors.hpp"
#include "spot/tests/fakes.hpp"

namespace qv::spot {
namespace {

using test::FakeClock;
using test::user_error;

// A REST seed whose levels and times the live book must drop.
Json leg_seed(const std::string& leg, const std::string& native = "BTCUSDT", const std::string& contract = "1") {
  return Json{{"exchange", leg},        {"symbol", "BTCUSDT"},  {"base", "BTC"},
              {"native", native},       {"qty_step", "0.0001"}, {"min_qty", "0.0001"},
              {"min_notional", "0"},    {"max_qty", nullptr},   {"contract_value", contract},
              {"asks", Json::array({Json::array({"1", "1"})})}, {"received", 5}};
}

Json levels(std::initializer_list<std::pair<const char*, const char*>> list) {
  Json out = Json::array();
  for (const auto& [p, q] : list) out.push_back(Json::array({p, q}));
  return out;
}

Json bybit(const char* type, std::int64_t u, std::int64_t ts, Json bids, Json asks, const char* symbol = "BTCUSDT") {
  return Json{{"topic", "orderbook.50.BTCUSDT"},
              {"type", type},
              {"ts", ts},
              {"data", {{"s", symbol}, {"b", std::move(bids)}, {"a", std::move(asks)}, {"u", u}, {"seq", 7}}}};
}

class BookStateTest : public ::testing::Test {
 protected:
  FakeClock clock;
  std::int64_t now() { return clock.wall_ms(); }
};

TEST_F(BookStateTest, BybitSnapshotThenDeltasWithSequenceAndRestartRules) {
  BookState book(leg_seed("bybit:spot"), clock);
  EXPECT_FALSE(book.apply(Json{{"success", true}, {"op", "subscribe"}}));
  EXPECT_EQ(user_error([&] { book.apply(bybit("delta", 5, now(), levels({}), levels({}))); }),
            "Дельта получена до снимка.");
  EXPECT_EQ(user_error([&] { book.snapshot(); }), "Нет свежего потокового стакана.");

  ASSERT_TRUE(book.apply(bybit("snapshot", 10, now(), levels({{"100.0", "1"}, {"99", "2"}}), levels({{"101", "3"}}))));
  // 100.00 is the level 100.0; size zero removes 99.
  ASSERT_TRUE(book.apply(bybit("delta", 11, now(), levels({{"100.00", "4"}, {"99", "0"}}), levels({{"102", "1"}}))));
  const Json snap = book.snapshot();
  EXPECT_EQ(snap["bids"], levels({{"100.0", "4"}}));
  EXPECT_EQ(snap["asks"], levels({{"101", "3"}, {"102", "1"}}));
  EXPECT_EQ(snap["exchange"], "bybit:spot");

  // Not above the last number: nothing changes, not even the receive time.
  clock.advance(100);
  EXPECT_FALSE(book.apply(bybit("delta", 11, now(), levels({{"100", "9"}}), levels({}))));
  EXPECT_EQ(book.received(), now() - 100);
  EXPECT_EQ(book.snapshot()["bids"], levels({{"100.0", "4"}}));

  EXPECT_EQ(user_error([&] { book.apply(bybit("delta", 12, now(), levels({}), levels({}), "ETHUSDT")); }),
            "Получен другой контракт.");
  EXPECT_TRUE(book.valid());  // a refused message leaves the book as it was
  EXPECT_EQ(user_error([&] { book.apply(bybit("delta", 1, now(), levels({}), levels({}))); }),
            "Нужен новый снимок после перезапуска биржи.");
  EXPECT_FALSE(book.valid());
  EXPECT_FALSE(book.update().has_value());
  EXPECT_TRUE(book.apply(bybit("snapshot", 1, now(), levels({{"100", "1"}}), levels({{"101", "1"}}))));
}

TEST_F(BookStateTest, BinanceFullBooksOrderedByUThenLastUpdateId) {
  BookState futures(leg_seed("binance"), clock);
  const Json base{{"e", "depthUpdate"}, {"E", now()}, {"T", now() - 5}, {"s", "BTCUSDT"}, {"u", 500},
                  {"b", levels({{"10", "1"}})}, {"a", levels({{"11", "2"}})}};
  ASSERT_TRUE(futures.apply(base));
  EXPECT_EQ(futures.source_time(), now() - 5);  // T before E
  EXPECT_EQ(futures.update(), 500);
  EXPECT_FALSE(futures.apply(Json{{"result", Json::array({"btcusdt@depth20@100ms"})}, {"id", 1}}));
  Json other = base;
  other["s"] = "ETHUSDT";
  other["u"] = 501;
  EXPECT_EQ(user_error([&] { futures.apply(other); }), "Получен другой контракт.");
  // A combined-stream envelope carries the body under data.
  Json wrapped{{"stream", "btcusdt@depth20@100ms"}, {"data", base}};
  wrapped["data"]["u"] = 502;
  wrapped["data"]["b"] = levels({{"10.5", "1"}});
  EXPECT_TRUE(futures.apply(wrapped));
  EXPECT_EQ(futures.snapshot()["bids"], levels({{"10.5", "1"}}));

  // Spot messages have lastUpdateId and no time stamp: valid, yet no venue time.
  BookState spot(leg_seed("binance:spot"), clock);
  const Json message{{"lastUpdateId", 77}, {"bids", levels({{"10", "1"}})}, {"asks", levels({{"11", "1"}})}};
  ASSERT_TRUE(spot.apply(message));
  EXPECT_TRUE(spot.snapshot()["source_time"].is_null());
  clock.advance(3'000);
  EXPECT_FALSE(spot.apply(message));  // the same number: ignored, received not refreshed
  EXPECT_NO_THROW(spot.snapshot());   // 3,000 ms is still fresh
  clock.advance(1);
  EXPECT_EQ(user_error([&] { spot.snapshot(); }), "Нет свежего потокового стакана.");
}

TEST_F(BookStateTest, OkxBooks5AcknowledgementsErrorsAndContractSizes) {
  auto okx = [&](const std::string& inst, Json bids, std::optional<std::int64_t> seq) {
    Json book{{"asks", levels({{"101", "500"}})}, {"bids", std::move(bids)}, {"instId", inst}, {"ts", std::to_string(now())}};
    if (seq) book["seqId"] = *seq;
    return Json{{"arg", {{"channel", "books5"}, {"instId", inst}}}, {"data", Json::array({book})}};
  };
  BookState perp(leg_seed("okx", "BTC-USDT-SWAP", "0.01"), clock);
  EXPECT_FALSE(perp.apply(Json{{"event", "subscribe"}, {"arg", {{"channel", "books5"}, {"instId", "BTC-USDT-SWAP"}}}}));
  EXPECT_FALSE(perp.apply(Json{{"arg", {{"channel", "trades"}, {"instId", "BTC-USDT-SWAP"}}}, {"data", Json::array({1})}}));
  EXPECT_EQ(user_error([&] {
              perp.apply(Json{{"event", "error"}, {"code", "60018"}, {"msg", "no"}});
            }),
            "Биржа отклонила потоковую подписку.");
  EXPECT_EQ(user_error([&] {
              perp.apply(okx("ETH-USDT-SWAP", levels({{"100", "1"}}), 3));
            }),
            "Получен другой инструмент.");
  ASSERT_TRUE(perp.apply(okx("BTC-USDT-SWAP", levels({{"100", "300"}}), 3)));
  const Json snap = perp.snapshot();
  EXPECT_EQ(Decimal(snap["bids"][0][1].get<std::string>()), Decimal(3));  // 300 contracts of 0.01
  EXPECT_EQ(Decimal(snap["asks"][0][1].get<std::string>()), Decimal(5));
  EXPECT_FALSE(perp.apply(okx("BTC-USDT-SWAP", levels({{"100", "1"}}), 3)));

  // Spot sizes are taken as they are; without seqId the time stamp numbers the book.
  BookState spot(leg_seed("okx:spot", "BTC-USDT", "0.01"), clock);
  ASSERT_TRUE(spot.apply(okx("BTC-USDT", levels({{"100", "300"}}), std::nullopt)));
  EXPECT_EQ(spot.snapshot()["bids"], levels({{"100", "300"}}));
  EXPECT_EQ(spot.update(), now());
}

TEST_F(BookStateTest, CommonRulesForTimesLevelsAndBounds) {
  BookState book(leg_seed("bybit"), clock);
  const Json bid = levels({{"100", "1"}});
  const Json ask = levels({{"101", "1"}});
  EXPECT_EQ(user_error([&] { book.apply(bybit("snapshot", 2, now() - 10'001, bid, ask)); }),
            "Время источника устарело.");
  EXPECT_EQ(user_error([&] { book.apply(bybit("snapshot", 2, now() + 5'001, bid, ask)); }),
            "Время источника устарело.");
  EXPECT_TRUE(book.apply(bybit("snapshot", 2, now() + 5'000, bid, ask)));
  EXPECT_TRUE(book.apply(bybit("snapshot", 3, now() - 10'000, bid, ask)));

  const struct {
    Json bids;
    const char* error;
  } refused[] = {
      {levels({{"0", "1"}}), "Некорректный уровень."},
      {levels({{"100", "-1"}}), "Некорректный уровень."},
      {Json::array({Json::array({"100"})}), "Некорректный уровень."},
      {Json("100"), "Некорректные уровни стакана."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.bids.dump());
    EXPECT_EQ(user_error([&] { book.apply(bybit("snapshot", 4, now(), c.bids, ask)); }), c.error);
    EXPECT_TRUE(book.valid());  // refused before anything changed
  }
  Json many = Json::array();
  for (int i = 1; i <= 1'001; ++i) many.push_back(Json::array({std::to_string(i), "1"}));
  EXPECT_EQ(user_error([&] {
              book.apply(bybit("snapshot", 4, now(), many, levels({{"5000", "1"}})));
            }),
            "Некорректные уровни стакана.");

  // 1,000 levels are taken; 50 of each side are kept, the best ones.
  many.erase(many.end() - 1);
  Json asks = Json::array();
  for (int i = 1'001; i <= 1'100; ++i) asks.push_back(Json::array({std::to_string(i), "1"}));
  ASSERT_TRUE(book.apply(bybit("snapshot", 5, now(), many, asks)));
  const Json snap = book.snapshot();
  ASSERT_EQ(snap["bids"].size(), 50u);
  EXPECT_EQ(snap["bids"][0][0], "1000");
  EXPECT_EQ(snap["bids"][49][0], "951");
  EXPECT_EQ(snap["asks"][49][0], "1050");

  // A delta that crosses the book, and one that empties a side, invalidate it.
  EXPECT_EQ(user_error([&] {
              book.apply(bybit("delta", 6, now(), levels({{"1002", "1"}}), levels({})));
            }),
            "Стакан пуст или перекрещен.");
  EXPECT_FALSE(book.valid());
  ASSERT_TRUE(book.apply(bybit("snapshot", 7, now(), bid, ask)));
  EXPECT_EQ(user_error([&] {
              book.apply(bybit("delta", 8, now(), levels({{"100", "0"}}), levels({})));
            }),
            "Стакан пуст или перекрещен.");
  ASSERT_TRUE(book.apply(bybit("snapshot", 9, now(), levels({{"100", "1"}}), levels({{"100", "1"}}))));  // touching is fine
}

TEST_F(BookStateTest, LiveRecordHasTheSeedFieldsAndPricesAsABook) {
  BookState book(leg_seed("okx", "BTC-USDT-SWAP", "0.01"), clock);
  ASSERT_TRUE(book.apply(Json{{"arg", {{"channel", "books5"}, {"instId", "BTC-USDT-SWAP"}}},
                              {"data", Json::array({{{"asks", levels({{"101", "100"}})},
                                                     {"bids", levels({{"100", "100"}})},
                                                     {"ts", now() - 7},
                                                     {"seqId", 9}}})}}));
  const Json snap = book.snapshot();
  std::vector<std::string> keys;
  for (const auto& [key, value] : snap.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"exchange", "symbol", "base", "native", "qty_step", "min_qty", "min_notional",
                                            "max_qty", "contract_value", "bids", "asks", "source_time", "received",
                                            "latency_ms", "transport"}));
  EXPECT_EQ(snap["source_time"], now() - 7);
  EXPECT_EQ(snap["received"], now());
  EXPECT_EQ(snap["latency_ms"], 0);
  EXPECT_EQ(snap["transport"], "websocket");
  const Book typed = book.book();
  EXPECT_EQ(typed.exchange, "okx");
  EXPECT_EQ(typed.asks.at(0).size, Decimal(1));
  EXPECT_FALSE(typed.max_qty.has_value());
  book.invalidate();
  EXPECT_EQ(user_error([&] { book.book(); }), "Нет свежего потокового стакана.");
}

}  // namespace
}  // namespace qv::spot
