// The spot dialects of the venue modules (here those of binance, kucoin, bitget,
// gate, kraken and bingx), over their documented response bodies and over the
// rows the rules must refuse or transform.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "support/testsupport.hpp"
#include "venues/module.hpp"
#include "venues/tests/fakes.hpp"

namespace qv::venues {
namespace {

// The readers of a venue's module; an unknown key is refused.
Json catalogs(std::string_view exchange, const Get& get) { return venue_module(exchange).spot.catalogs(get); }
std::optional<InstrumentValues> instrument(std::string_view exchange, const Json& row) {
  return venue_module(exchange).spot.instrument(row);
}
TickerRows tickers(std::string_view exchange, const Get& get) { return venue_module(exchange).spot.tickers(get); }
TickerValues ticker_values(std::string_view exchange, const Json& row, std::optional<std::int64_t> response_time) {
  return venue_module(exchange).spot.ticker_values(row, response_time);
}
std::string_view ticker_key(std::string_view exchange) { return venue_module(exchange).spot.ticker_key; }
RawBook book(std::string_view exchange, const Get& get, const std::string& native) {
  return venue_module(exchange).spot.book(get, native);
}

Json fixture(const std::string& name) { return parse_json(qv::test::read_file(qv::test::data_path("venue-fixtures/" + name))); }

std::string text_of(const Json& v) { return v.is_null() ? "none" : v.get<std::string>(); }

// "base native step min_qty min_notional max_qty max_notional"
std::string describe(const InstrumentValues& v) {
  return v.base + " " + v.native + " " + text_of(v.step) + " " + text_of(v.min_qty) + " " + text_of(v.min_notional) +
         " " + text_of(v.max_qty) + " " + text_of(v.max_notional);
}

// Serves fixed bodies by path and records the requests.
struct FakeVenue {
  std::map<std::string, Json> bodies;
  std::vector<std::string> asked;
  Get get() {
    return [this](const std::string& path, const Params& params) {
      std::string line = path + "?";
      for (std::size_t i = 0; i < params.size(); ++i) line += (i ? "&" : "") + params[i].first + "=" + params[i].second;
      asked.push_back(line);
      return bodies.at(path);
    };
  }
};

TEST(ExtraSpotStep, PlacesToStep) {
  EXPECT_EQ(step(Json(0)).str(), "1");
  EXPECT_EQ(step(Json(2)).str(), "0.01");
  EXPECT_EQ(step(Json(6)).str(), "0.000001");
  EXPECT_EQ(step(Json(7)).str(), "1E-7");
  EXPECT_EQ(step(Json("8")).str(), "1E-8");
  EXPECT_EQ(step(Json(18)).str(), "1E-18");
  EXPECT_THROW(step(Json(19)), UserError);
  EXPECT_THROW(step(Json(-1)), UserError);
  EXPECT_THROW(step(Json(2.5)), UserError);
}

// The documented catalogue bodies, read through `catalogs` and `instrument`.
TEST(ExtraSpotCatalog, DocumentedBodies) {
  struct Case {
    const char* exchange;
    const char* path;
    const char* file;
    std::vector<std::string> expected;  // base native step min_qty min_notional max_qty max_notional
  };
  const std::vector<Case> cases = {
      // The doc row is quoted in BTC.
      {"binance", "/api/v3/exchangeInfo", "binance/spot-exchangeInfo-assembled.json", {}},
      {"kucoin", "/api/v2/symbols", "kucoin/spot-symbols.json",
       {"BTC BTC-USDT 1E-8 0.00001 0.1 10000000000 99999999"}},
      {"bitget", "/api/v2/spot/public/symbols", "bitget/spot-symbols.json", {"BTC BTCUSDT 1E-8 1E-8 5 none none"}},
      // Both doc pairs are quoted in USD.
      {"kraken", "/0/public/AssetPairs", "kraken/spot-AssetPairs.json", {}},
      // The older doc row predates the api state flags, so it is not accepted as is.
      {"bingx", "/openApi/spot/v1/common/symbols", "bingx/spot-symbols.json", {}},
  };
  for (const auto& c : cases) {
    FakeVenue venue;
    venue.bodies[c.path] = fixture(c.file);
    Json rows = catalogs(c.exchange, venue.get());
    std::vector<std::string> got;
    for (const Json& row : rows) {
      if (auto v = instrument(c.exchange, row)) got.push_back(describe(*v));
    }
    EXPECT_EQ(got, c.expected) << c.exchange;
  }
}

// One row edited from a documented one, and what it must yield.
struct RowCase {
  const char* label;
  const char* exchange;
  Json row;
  const char* expected;  // "base native step min_qty min_notional max_qty max_notional", "nothing" or "fails"
};

std::string outcome(const RowCase& c) {
  try {
    auto v = instrument(c.exchange, c.row);
    return v ? describe(*v) : "nothing";
  } catch (const std::exception&) {
    return "fails";
  }
}

Json binance_row(Json filters) {
  Json row = {{"symbol", "ETHUSDT"},    {"status", "TRADING"},           {"baseAsset", "ETH"},
              {"quoteAsset", "USDT"},   {"isSpotTradingAllowed", true}, {"filters", std::move(filters)}};
  return row;
}
Json lot(const char* step, const char* min, const char* max) {
  return {{"filterType", "LOT_SIZE"}, {"minQty", min}, {"maxQty", max}, {"stepSize", step}};
}
Json market_lot(const char* step, const char* min, const char* max) {
  return {{"filterType", "MARKET_LOT_SIZE"}, {"minQty", min}, {"maxQty", max}, {"stepSize", step}};
}

TEST(ExtraSpotInstrument, BinanceFilters) {
  const Json l = lot("0.00100000", "0.00100000", "100000.00000000");
  Json notional_min_off = {{"filterType", "NOTIONAL"},      {"minNotional", "10.00000000"},
                           {"applyMinToMarket", false},     {"maxNotional", "9000000.00000000"},
                           {"applyMaxToMarket", false},     {"avgPriceMins", 5}};
  Json notional_both_on = notional_min_off;
  notional_both_on["applyMinToMarket"] = true;
  notional_both_on["applyMaxToMarket"] = true;
  Json old_min = {{"filterType", "MIN_NOTIONAL"}, {"minNotional", "5.0"}, {"applyToMarket", true}};
  Json old_min_off = old_min;
  old_min_off["applyToMarket"] = false;
  Json no_flags = {{"filterType", "MIN_NOTIONAL"}, {"minNotional", "7"}};
  Json not_spot = binance_row(Json::array({l}));
  not_spot["isSpotTradingAllowed"] = false;
  Json halted = binance_row(Json::array({l}));
  halted["status"] = "BREAK";
  Json btc_quote = binance_row(Json::array({l}));
  btc_quote["quoteAsset"] = "BTC";

  const std::vector<RowCase> cases = {
      {"market step is coarser", "binance",
       binance_row({lot("0.001", "0.001", "1000"), market_lot("0.01", "0", "0")}),
       "ETH ETHUSDT 0.01 0.01 0 1000 none"},
      {"steps without a common divisor", "binance",
       binance_row({lot("0.02", "0.02", "0"), market_lot("0.03", "0.05", "500")}),
       "ETH ETHUSDT 0.06 0.06 0 500 none"},
      {"zero market step is ignored", "binance",
       binance_row({lot("0.00100000", "0.00200000", "900"), market_lot("0.00000000", "0.00000000", "100")}),
       "ETH ETHUSDT 0.00100000 0.00200000 0 100 none"},
      {"market minimum wins", "binance", binance_row({l, market_lot("0.001", "0.5", "100000")}),
       "ETH ETHUSDT 0.001 0.5 0 100000.00000000 none"},
      {"min off, max off", "binance", binance_row({l, notional_min_off}),
       "ETH ETHUSDT 0.00100000 0.00100000 0 100000.00000000 none"},
      {"min on, max on", "binance", binance_row({l, notional_both_on}),
       "ETH ETHUSDT 0.00100000 0.00100000 10.00000000 100000.00000000 9000000.00000000"},
      {"old filter applies to market", "binance", binance_row({l, old_min}),
       "ETH ETHUSDT 0.00100000 0.00100000 5.0 100000.00000000 none"},
      {"old filter not for market", "binance", binance_row({l, old_min_off}),
       "ETH ETHUSDT 0.00100000 0.00100000 0 100000.00000000 none"},
      {"no flags: always applies", "binance", binance_row({l, no_flags}),
       "ETH ETHUSDT 0.00100000 0.00100000 7 100000.00000000 none"},
      {"NOTIONAL before MIN_NOTIONAL", "binance", binance_row({l, old_min, notional_both_on}),
       "ETH ETHUSDT 0.00100000 0.00100000 10.00000000 100000.00000000 9000000.00000000"},
      {"no notional filter", "binance", binance_row({lot("1", "1", "0")}), "ETH ETHUSDT 1 1 0 none none"},
      {"LOT_SIZE missing", "binance", binance_row({market_lot("0.01", "0", "0")}), "fails"},
      {"not spot", "binance", not_spot, "nothing"},
      {"not trading", "binance", halted, "nothing"},
      {"other quote", "binance", btc_quote, "nothing"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c), c.expected) << c.label;
}

TEST(ExtraSpotInstrument, OtherVenues) {
  Json kucoin = fixture("kucoin/spot-symbols.json")["data"][0];
  Json kucoin_auction = kucoin;
  kucoin_auction["callauctionIsEnabled"] = true;
  Json kucoin_plain = kucoin;
  kucoin_plain.erase("callauctionIsEnabled");
  kucoin_plain.erase("baseMaxSize");
  kucoin_plain["quoteMaxSize"] = nullptr;
  Json kucoin_off = kucoin;
  kucoin_off["enableTrading"] = false;

  Json bitget = fixture("bitget/spot-symbols.json")["data"][0];
  bitget["quantityPrecision"] = "4";
  bitget["maxMarketOrderValue"] = "2000000";
  Json bitget_area = bitget;
  bitget_area["areaSymbol"] = "yes";
  Json bitget_no_area = bitget;
  bitget_no_area.erase("areaSymbol");
  Json bitget_wide = bitget;
  bitget_wide["quantityPrecision"] = "19";

  const Json gate = {{"id", "ETH_USDT"},
                     {"base", "ETH"},
                     {"quote", "USDT"},
                     {"fee", "0.2"},
                     {"min_base_amount", "0.001"},
                     {"min_quote_amount", "1.0"},
                     {"max_base_amount", "0"},
                     {"max_quote_amount", "5000000"},
                     {"amount_precision", 4},
                     {"precision", 2},
                     {"trade_status", "tradable"},
                     {"type", "normal"},
                     {"market_order_max_stock", "500"},
                     {"market_order_max_money", "1000000"}};
  Json gate_bare = {{"id", "DOGE_USDT"}, {"base", "DOGE"},          {"quote", "USDT"},
                    {"min_base_amount", ""}, {"amount_precision", 0}, {"trade_status", "tradable"}};
  Json gate_pre = gate;
  gate_pre["type"] = "premarket";
  Json gate_sell = gate;
  gate_sell["trade_status"] = "sellable";

  Json kraken = fixture("kraken/spot-AssetPairs.json")["result"]["XXBTZUSD"];
  kraken["wsname"] = "XBT/USDT";
  kraken["altname"] = "XBTUSDT";
  kraken["native"] = "XBTUSDT";
  kraken["lot_decimals"] = 8;
  Json kraken_doge = kraken;
  kraken_doge["wsname"] = "XDG/USDT";
  kraken_doge["native"] = "XDGUSDT";
  kraken_doge.erase("costmin");
  Json kraken_usd = kraken;
  kraken_usd["wsname"] = "XBT/USD";
  Json kraken_three = kraken;
  kraken_three["wsname"] = "XBT/USDT/X";
  Json kraken_other_venue = kraken;
  kraken_other_venue["execution_venue"] = "regional";
  Json kraken_offline = kraken;
  kraken_offline["status"] = "cancel_only";

  Json bingx = fixture("bingx/spot-symbols.json")["data"]["symbols"][0];
  bingx["apiStateBuy"] = true;
  bingx["apiStateSell"] = true;
  Json bingx_max = bingx;
  bingx_max["maxMarketNotional"] = 20000;
  Json bingx_off = bingx;
  bingx_off["status"] = 0;
  Json bingx_sell_off = bingx;
  bingx_sell_off["apiStateSell"] = false;
  Json bingx_text_status = bingx;
  bingx_text_status["status"] = "1";
  Json bingx_no_dash = bingx;
  bingx_no_dash["symbol"] = "BTCUSDT";
  Json bingx_usdc = bingx;
  bingx_usdc["symbol"] = "BTC-USDC";

  const std::vector<RowCase> cases = {
      {"kucoin call auction", "kucoin", kucoin_auction, "nothing"},
      {"kucoin optional maxima", "kucoin", kucoin_plain, "BTC BTC-USDT 1E-8 0.00001 0.1 none none"},
      {"kucoin disabled", "kucoin", kucoin_off, "nothing"},
      {"bitget precision 4", "bitget", bitget, "BTC BTCUSDT 0.0001 0.0001 5 none 2000000"},
      {"bitget area symbol", "bitget", bitget_area, "nothing"},
      {"bitget area symbol absent", "bitget", bitget_no_area, "BTC BTCUSDT 0.0001 0.0001 5 none 2000000"},
      {"bitget precision 19", "bitget", bitget_wide, "fails"},
      {"gate market maxima", "gate", gate, "ETH ETH_USDT 0.0001 0.001 1.0 500 1000000"},
      {"gate bare row", "gate", gate_bare, "DOGE DOGE_USDT 1 1 0 none none"},
      {"gate premarket", "gate", gate_pre, "nothing"},
      {"gate sell only", "gate", gate_sell, "nothing"},
      {"kraken XBT", "kraken", kraken, "BTC XBTUSDT 1E-8 0.00006 0.5 none none"},
      {"kraken XDG without costmin", "kraken", kraken_doge, "DOGE XDGUSDT 1E-8 0.00006 0 none none"},
      {"kraken USD quote", "kraken", kraken_usd, "nothing"},
      {"kraken three parts", "kraken", kraken_three, "nothing"},
      {"kraken other venue", "kraken", kraken_other_venue, "nothing"},
      {"kraken not online", "kraken", kraken_offline, "nothing"},
      {"bingx floats", "bingx", bingx, "BTC BTC-USDT 0.000001 0.00012 6 1.24947 none"},
      {"bingx market maximum", "bingx", bingx_max, "BTC BTC-USDT 0.000001 0.00012 6 1.24947 20000"},
      {"bingx status 0", "bingx", bingx_off, "nothing"},
      {"bingx sell off", "bingx", bingx_sell_off, "nothing"},
      {"bingx status as text", "bingx", bingx_text_status, "nothing"},
      {"bingx without dash", "bingx", bingx_no_dash, "nothing"},
      {"bingx USDC", "bingx", bingx_usdc, "nothing"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c), c.expected) << c.label;

  auto alias = instrument("kraken", kraken)->alias;
  ASSERT_TRUE(alias);
  EXPECT_EQ(*alias, "XBTUSDT");
  EXPECT_THROW(instrument("ftx", kucoin), UserError);
}

std::string values_of(const TickerValues& v) {
  auto t = [](const Json& j) { return j.is_null() ? std::string("null") : j.is_string() ? j.get<std::string>() : j.dump(); };
  return t(v.bid) + " " + t(v.ask) + " " + t(v.bid_qty) + " " + t(v.ask_qty) + " " +
         (v.source_time ? std::to_string(*v.source_time) : "none");
}

TEST(ExtraSpotTickers, DocumentedBodies) {
  struct Case {
    const char* exchange;
    const char* path;
    const char* file;
    std::string first;  // symbol, then the values of the first row
  };
  const std::vector<Case> cases = {
      {"binance", "/api/v3/ticker/bookTicker", "binance/spot-bookTicker.json",
       "LTCBTC 4.00000000 4.00000200 431.00000000 9.00000000 none"},
      {"kucoin", "/api/v1/market/allTickers", "kucoin/spot-allTickers.json",
       "BTC-USDT 67192.5 67192.6 0.000025 1.24949204 1729173207043"},
      {"bitget", "/api/v2/spot/market/tickers", "bitget/spot-tickers.json",
       "BTCUSDT 0 0 0.0663 0.0119 1625125755277"},
      {"kraken", "/0/public/Ticker", "kraken/spot-Ticker.json", "XETHZUSD 2388.74000 2388.75000 7.000 1.000 none"},
  };
  for (const auto& c : cases) {
    FakeVenue venue;
    venue.bodies[c.path] = fixture(c.file);
    TickerRows rows = tickers(c.exchange, venue.get());
    ASSERT_FALSE(rows.rows.empty()) << c.exchange;
    const Json& row = rows.rows[0];
    EXPECT_EQ(row.at(ticker_key(c.exchange)).get<std::string>() + " " +
                  values_of(ticker_values(c.exchange, row, rows.response_time)),
              c.first)
        << c.exchange;
  }
}

TEST(ExtraSpotTickers, OptionalSizesAndTimes) {
  const Json gate = {{"currency_pair", "BTC_USDT"}, {"last", "1"}, {"lowest_ask", "101.5"}, {"highest_bid", "101.4"}};
  EXPECT_EQ(values_of(ticker_values("gate", gate, 5)), "101.4 101.5 null null none");
  Json gate_sized = gate;
  gate_sized["highest_size"] = "2";
  gate_sized["lowest_size"] = "3";
  EXPECT_EQ(values_of(ticker_values("gate", gate_sized, std::nullopt)), "101.4 101.5 2 3 none");

  const Json bingx = {{"symbol", "BTC-USDT"}, {"bidPrice", 25770.2}, {"askPrice", 25774.59}};
  struct TimeCase {
    Json close;
    const char* expected;
  };
  const std::vector<TimeCase> times = {
      {Json(), "none"}, {Json(""), "none"}, {Json(0), "none"}, {Json("0"), "none"},
      {Json(1700000000123), "1700000000123"}, {Json("1700000000123"), "1700000000123"},
  };
  for (const auto& t : times) {
    Json row = bingx;
    if (!t.close.is_null()) row["closeTime"] = t.close;
    auto v = ticker_values("bingx", row, std::nullopt);
    EXPECT_EQ(v.source_time ? std::to_string(*v.source_time) : "none", t.expected) << t.close.dump();
    EXPECT_TRUE(v.bid_qty.is_null());
  }
  Json bingx_sized = bingx;
  bingx_sized["bidVolume"] = 0.5;
  bingx_sized["askVolume"] = "1.25";
  EXPECT_EQ(values_of(ticker_values("bingx", bingx_sized, std::nullopt)), "25770.2 25774.59 0.5 1.25 none");
  // The current reference's names (and the simulator's) win over the older ones.
  Json bingx_current = bingx;
  bingx_current["bidQty"] = 0.75;
  bingx_current["askQty"] = 2.5;
  EXPECT_EQ(values_of(ticker_values("bingx", bingx_current, std::nullopt)), "25770.2 25774.59 0.75 2.5 none");
  bingx_current["bidVolume"] = 9;
  bingx_current["askVolume"] = 9;
  EXPECT_EQ(values_of(ticker_values("bingx", bingx_current, std::nullopt)), "25770.2 25774.59 0.75 2.5 none");

  // KuCoin rows carry the response time; a row without bid is rejected by the caller.
  Json kucoin = fixture("kucoin/spot-allTickers.json")["data"]["ticker"][0];
  kucoin.erase("bestBidSize");
  EXPECT_EQ(values_of(ticker_values("kucoin", kucoin, 42)), "67192.5 67192.6 null 1.24949204 42");
  kucoin.erase("buy");
  EXPECT_ANY_THROW(ticker_values("kucoin", kucoin, 42));
  Json kraken_short = {{"symbol", "XBTUSDT"}, {"a", {"1", "1"}}, {"b", {"1", "1", "1"}}};
  EXPECT_ANY_THROW(ticker_values("kraken", kraken_short, std::nullopt));
  Json bitget_bad_ts = fixture("bitget/spot-tickers.json")["data"][0];
  bitget_bad_ts["ts"] = "soon";
  EXPECT_ANY_THROW(ticker_values("bitget", bitget_bad_ts, std::nullopt));
}

TEST(ExtraSpotBook, RequestsAndTimes) {
  FakeVenue venue;
  venue.bodies["/api/v3/depth"] = fixture("binance/spot-depth.json");
  venue.bodies["/api/v2/spot/market/orderbook"] = fixture("bitget/spot-orderbook.json");
  venue.bodies["/0/public/Depth"] = fixture("kraken/spot-Depth.json");
  venue.bodies["/openApi/spot/v1/market/depth"] = fixture("bingx/spot-depth.json");
  venue.bodies["/api/v4/spot/order_book"] =
      Json{{"id", 123}, {"current", 1623898993123LL}, {"update", 1623898993121LL},
           {"asks", Json::array({Json::array({"1.52", "1.151"}), Json::array({"1.53", "1.218"})})},
           {"bids", Json::array({Json::array({"1.17", "201.863"})})}};
  Json kucoin = fixture("kucoin/spot-orderbook-level2_100.json");
  for (int i = 0; i < 100; ++i) {
    kucoin["data"]["asks"].push_back({std::to_string(70000 + i), "1"});
    kucoin["data"]["bids"].push_back({std::to_string(60000 - i), "1"});
  }
  venue.bodies["/api/v1/market/orderbook/level2_100"] = kucoin;

  struct Case {
    const char* exchange;
    const char* native;
    std::size_t asks, bids;
    const char* time;
    const char* request;
  };
  const std::vector<Case> cases = {
      {"binance", "BTCUSDT", 1, 1, "none", "/api/v3/depth?symbol=BTCUSDT&limit=50"},
      {"kucoin", "BTC-USDT", 50, 50, "1729176273859", "/api/v1/market/orderbook/level2_100?symbol=BTC-USDT"},
      {"bitget", "BTCUSDT", 2, 2, "1698303884584", "/api/v2/spot/market/orderbook?symbol=BTCUSDT&type=step0&limit=50"},
      {"gate", "BTC_USDT", 2, 1, "1623898993123", "/api/v4/spot/order_book?currency_pair=BTC_USDT&limit=50"},
      {"kraken", "XXBTZUSD", 3, 3, "none", "/0/public/Depth?pair=XXBTZUSD&count=50"},
      {"bingx", "BTC-USDT", 1, 1, "none", "/openApi/spot/v1/market/depth?symbol=BTC-USDT&limit=50"},
  };
  for (const auto& c : cases) {
    RawBook b = book(c.exchange, venue.get(), c.native);
    EXPECT_EQ(b.asks.size(), c.asks) << c.exchange;
    EXPECT_EQ(b.bids.size(), c.bids) << c.exchange;
    EXPECT_EQ(b.time ? std::to_string(*b.time) : "none", c.time) << c.exchange;
    EXPECT_EQ(venue.asked.back(), c.request);
  }
  // A book keyed by another pair is another instrument's: refused, not priced.
  EXPECT_EQ(test::user_error([&] { book("kraken", venue.get(), "XETHZUSD"); }), "Получен стакан другого инструмента.");
  // KuCoin keeps the venue's first 50 levels, in its order.
  RawBook k = book("kucoin", venue.get(), "BTC-USDT");
  EXPECT_EQ(k.asks[0][0], "66976.5");
  EXPECT_EQ(k.asks[49][0], "70047");
  // BingX stamps its book with ts, or else timestamp.
  venue.bodies["/openApi/spot/v1/market/depth"]["data"]["timestamp"] = 1700000000001LL;
  EXPECT_EQ(book("bingx", venue.get(), "BTC-USDT").time.value_or(0), 1700000000001LL);
  venue.bodies["/openApi/spot/v1/market/depth"]["data"]["ts"] = 1700000000002LL;
  EXPECT_EQ(book("bingx", venue.get(), "BTC-USDT").time.value_or(0), 1700000000002LL);
}

TEST(ExtraSpotShapes, UnexpectedBodiesFail) {
  FakeVenue venue;
  venue.bodies["/api/v4/spot/currency_pairs"] = Json::object();
  venue.bodies["/api/v2/symbols"] = Json{{"code", "200000"}, {"data", nullptr}};
  venue.bodies["/0/public/Depth"] = Json{{"error", Json::array()}, {"result", Json::object()}};
  EXPECT_ANY_THROW(catalogs("gate", venue.get()));
  EXPECT_ANY_THROW(catalogs("kucoin", venue.get()));
  EXPECT_ANY_THROW(book("kraken", venue.get(), "XXBTZUSD"));
  EXPECT_THROW(catalogs("ftx", venue.get()), UserError);
  // Kraken's pair keys become the rows' native identifiers and ticker symbols.
  venue.bodies["/0/public/AssetPairs"] = fixture("kraken/spot-AssetPairs.json");
  Json rows = catalogs("kraken", venue.get());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["native"], "XXBTZUSD");
  EXPECT_EQ(rows[1]["altname"], "XBTUSD");
}

}  // namespace
}  // namespace qv::venues
