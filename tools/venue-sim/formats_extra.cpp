// Six more venues in their own public formats. Besides the shared synthetic
// coins, every catalogue carries rows the adapter must leave out or transform:
// inactive and foreign-quote rows, leveraged tokens, an ambiguous symbol, and
// each venue's own markers (Binance market lot steps and notional flags, KuCoin
// call auctions, Bitget area symbols, Gate pre-market pairs, Kraken XBT/XDG
// names and altnames, BingX api states and close times).
#include "venue-sim/formats_extra.hpp"

#include <cmath>
#include <string>

namespace qv::sim {

namespace {

SimReply reply(int status, const Json& body) { return {status, write_packed(body)}; }

// A row the adapter has to refuse, keep or merge; `flag` names the venue marker.
struct Odd {
  std::string base;
  std::string quote;
  bool active;
  std::string flag;  // "" or a marker the venue's rule must refuse
};

const std::vector<Odd>& odd_rows() {
  static const std::vector<Odd> rows{
      {"OLD", "USDT", false, ""},    // inactive
      {"BTC", "USDC", true, ""},     // another quote coin
      {"BTC3L", "USDT", true, ""},   // leveraged tokens
      {"ETH5S", "USDT", true, ""},
      {"BTC4L", "USDT", true, ""},   // an ordinary code: kept
      {"DUP", "USDT", true, ""},     // twice: ambiguous
      {"DUP", "USDT", true, ""},
      {"FLAG", "USDT", true, "refuse"},  // active and USDT, but the venue's own marker says no
  };
  return rows;
}

Coin odd_coin(const Odd& o) { return Coin{o.base, 1.0, 4, 2, ""}; }

// The listed coins with their index, so that variations are stable.
template <class F>
void each_listed(const Market& m, std::string_view venue, F f) {
  const auto& coins = m.coins();
  for (std::size_t i = 0; i < coins.size(); ++i)
    if (m.listed(venue, coins[i])) f(coins[i], i);
}

template <class Native>
const Coin* coin_by_native(const Market& m, std::string_view venue, const std::string& wanted, Native native) {
  const Coin* found = nullptr;
  each_listed(m, venue, [&](const Coin& c, std::size_t i) {
    if (!found && native(c, i) == wanted) found = &c;
  });
  return found;
}

const Coin& shown_coin(const Market& m, const Coin& c, const Variation& v) { return v.other_book ? *other_coin(m, c) : c; }

double number(const std::string& text) { return std::stod(text); }

// --- binance ---

std::string binance_endpoint(std::string_view path) {
  if (path == "/api/v3/exchangeInfo") return "catalog";
  if (path == "/api/v3/ticker/bookTicker") return "tickers";
  if (path == "/api/v3/depth") return "book";
  return "";
}

Json binance_envelope() { return Json{{"code", -1121}, {"msg", "Invalid symbol."}}; }

std::string eight(double v) { return fixed(v, 8); }

Json binance_symbol(const Market& m, const Coin& c, std::size_t i, const std::string& quote, bool active,
                    bool spot_allowed) {
  const double step = std::pow(10.0, -c.qty_decimals);
  const std::string lot_step = eight(step);
  // One coin in eleven takes market orders only in ten-times coarser lots.
  const std::string market_step = (i % 11 == 5 && c.qty_decimals > 0) ? eight(step * 10) : eight(0);
  Json filters = Json::array();
  filters.push_back({{"filterType", "PRICE_FILTER"}, {"minPrice", tick(c)}, {"maxPrice", "1000000.00000000"}, {"tickSize", tick(c)}});
  filters.push_back({{"filterType", "LOT_SIZE"}, {"minQty", m.min_qty(c)}, {"maxQty", "9000000.00000000"}, {"stepSize", lot_step}});
  filters.push_back({{"filterType", "ICEBERG_PARTS"}, {"limit", 10}});
  filters.push_back({{"filterType", "MARKET_LOT_SIZE"}, {"minQty", "0.00000000"}, {"maxQty", "250000.00000000"}, {"stepSize", market_step}});
  if (i % 17 == 6) {
    // The older filter generation.
    filters.push_back({{"filterType", "MIN_NOTIONAL"}, {"minNotional", "10.00000000"}, {"applyToMarket", true}, {"avgPriceMins", 5}});
  } else {
    const bool min_to_market = i % 13 != 4;
    const bool max_to_market = i % 7 == 2;
    filters.push_back({{"filterType", "NOTIONAL"},
                       {"minNotional", "5.00000000"},
                       {"applyMinToMarket", min_to_market},
                       {"maxNotional", "9000000.00000000"},
                       {"applyMaxToMarket", max_to_market},
                       {"avgPriceMins", 5}});
  }
  filters.push_back({{"filterType", "MAX_NUM_ORDERS"}, {"maxNumOrders", 200}});
  return Json{{"symbol", c.base + quote},
              {"status", active ? "TRADING" : "BREAK"},
              {"baseAsset", c.base},
              {"baseAssetPrecision", 8},
              {"quoteAsset", quote},
              {"quotePrecision", 8},
              {"quoteAssetPrecision", 8},
              {"baseCommissionPrecision", 8},
              {"quoteCommissionPrecision", 8},
              {"orderTypes", Json::array({"LIMIT", "LIMIT_MAKER", "MARKET"})},
              {"icebergAllowed", true},
              {"ocoAllowed", true},
              {"quoteOrderQtyMarketAllowed", true},
              {"allowTrailingStop", false},
              {"cancelReplaceAllowed", false},
              {"isSpotTradingAllowed", spot_allowed},
              {"isMarginTradingAllowed", false},
              {"filters", std::move(filters)},
              {"permissions", Json::array()},
              {"defaultSelfTradePreventionMode", "NONE"},
              {"allowedSelfTradePreventionModes", Json::array({"NONE"})}};
}

SimReply binance_render(const Market& m, const std::string& endpoint, const SimRequest& r, const Variation& v) {
  if (endpoint == "catalog") {
    Json symbols = Json::array();
    each_listed(m, "binance", [&](const Coin& c, std::size_t i) { symbols.push_back(binance_symbol(m, c, i, "USDT", true, true)); });
    for (const Odd& o : odd_rows())
      symbols.push_back(binance_symbol(m, odd_coin(o), 0, o.quote, o.active, o.flag.empty()));
    return reply(200, Json{{"timezone", "UTC"},
                           {"serverTime", stamp(v)},
                           {"rateLimits", Json::array()},
                           {"exchangeFilters", Json::array()},
                           {"symbols", std::move(symbols)}});
  }
  if (endpoint == "tickers") {
    Json rows = Json::array();
    each_listed(m, "binance", [&](const Coin& c, std::size_t) {
      const Top t = m.top("binance", c);
      rows.push_back(Json{{"symbol", c.base + "USDT"}, {"bidPrice", t.bid}, {"bidQty", t.bid_qty}, {"askPrice", t.ask}, {"askQty", t.ask_qty}});
    });
    return reply(200, rows);
  }
  const Coin* c = coin_by_native(m, "binance", query(r, "symbol"), [](const Coin& c, std::size_t) { return c.base + "USDT"; });
  if (!c) return reply(400, binance_envelope());
  const Coin& s = shown_coin(m, *c, v);
  return reply(200, Json{{"lastUpdateId", 1027024},
                         {"bids", levels_json(book_side(m, "binance", s, false, v))},
                         {"asks", levels_json(book_side(m, "binance", s, true, v))}});
}

// --- kucoin ---

std::string kucoin_endpoint(std::string_view path) {
  if (path == "/api/v2/symbols") return "catalog";
  if (path == "/api/v1/market/allTickers") return "tickers";
  if (path == "/api/v1/market/orderbook/level2_100") return "book";
  return "";
}

Json kucoin_envelope() { return Json{{"code", "400100"}, {"msg", "Invalid Parameter."}}; }

Json kucoin_symbol(const Market& m, const Coin& c, const std::string& quote, bool active, bool auction) {
  const std::string symbol = c.base + "-" + quote;
  return Json{{"symbol", symbol},
              {"name", symbol},
              {"baseCurrency", c.base},
              {"quoteCurrency", quote},
              {"feeCurrency", quote},
              {"market", "USDS"},
              {"baseMinSize", m.min_qty(c)},
              {"quoteMinSize", "0.1"},
              {"baseMaxSize", "10000000000"},
              {"quoteMaxSize", "99999999"},
              {"baseIncrement", m.step(c)},
              {"quoteIncrement", "0.000001"},
              {"priceIncrement", tick(c)},
              {"priceLimitRate", "0.1"},
              {"minFunds", "0.1"},
              {"isMarginEnabled", false},
              {"enableTrading", active},
              {"feeCategory", 1},
              {"makerFeeCoefficient", "1.00"},
              {"takerFeeCoefficient", "1.00"},
              {"st", false},
              {"callauctionIsEnabled", auction},
              {"callauctionPriceFloor", nullptr},
              {"callauctionPriceCeiling", nullptr},
              {"callauctionFirstStageStartTime", nullptr},
              {"callauctionSecondStageStartTime", nullptr},
              {"callauctionThirdStageStartTime", nullptr},
              {"tradingStartTime", nullptr}};
}

SimReply kucoin_render(const Market& m, const std::string& endpoint, const SimRequest& r, const Variation& v) {
  auto ok = [](Json data) { return Json{{"code", "200000"}, {"data", std::move(data)}}; };
  if (endpoint == "catalog") {
    Json data = Json::array();
    each_listed(m, "kucoin", [&](const Coin& c, std::size_t) { data.push_back(kucoin_symbol(m, c, "USDT", true, false)); });
    for (const Odd& o : odd_rows()) data.push_back(kucoin_symbol(m, odd_coin(o), o.quote, o.active, !o.flag.empty()));
    return reply(200, ok(std::move(data)));
  }
  if (endpoint == "tickers") {
    Json rows = Json::array();
    each_listed(m, "kucoin", [&](const Coin& c, std::size_t) {
      const Top t = m.top("kucoin", c);
      const std::string symbol = c.base + "-USDT";
      rows.push_back(Json{{"symbol", symbol},       {"symbolName", symbol},   {"buy", t.bid},
                          {"bestBidSize", t.bid_qty}, {"sell", t.ask},         {"bestAskSize", t.ask_qty},
                          {"changeRate", "0.0012"},  {"changePrice", "0.01"},  {"high", t.ask},
                          {"low", t.bid},            {"vol", "1000"},          {"volValue", "1000000"},
                          {"last", t.bid},           {"averagePrice", t.bid},  {"takerFeeRate", "0.001"},
                          {"makerFeeRate", "0.001"}, {"takerCoefficient", "1"}, {"makerCoefficient", "1"}});
    });
    return reply(200, ok(Json{{"time", stamp(v)}, {"ticker", std::move(rows)}}));
  }
  const Coin* c = coin_by_native(m, "kucoin", query(r, "symbol"), [](const Coin& c, std::size_t) { return c.base + "-USDT"; });
  if (!c) return reply(200, kucoin_envelope());
  const Coin& s = shown_coin(m, *c, v);
  // The venue's 100-level book.
  auto side = [&](bool asks) {
    if (v.empty) return Json::array();
    Coin copy = s;
    if (v.crossed) copy.kind = "cross";
    return levels_json(m.side("kucoin", copy, asks, 100));
  };
  return reply(200, ok(Json{{"time", stamp(v)}, {"sequence", "14610502970"}, {"bids", side(false)}, {"asks", side(true)}}));
}

// --- bitget ---

std::string bitget_endpoint(std::string_view path) {
  if (path == "/api/v2/spot/public/symbols") return "catalog";
  if (path == "/api/v2/spot/market/tickers") return "tickers";
  if (path == "/api/v2/spot/market/orderbook") return "book";
  return "";
}

Json bitget_envelope() {
  return Json{{"code", "40034"}, {"msg", "Parameter does not exist"}, {"requestTime", 1695808949356LL}, {"data", nullptr}};
}

Json bitget_ok(Json data, const Variation& v) {
  return Json{{"code", "00000"}, {"msg", "success"}, {"requestTime", v.now_ms}, {"data", std::move(data)}};
}

Json bitget_symbol(const Coin& c, const std::string& quote, bool active, bool area) {
  return Json{{"symbol", c.base + quote},
              {"baseCoin", c.base},
              {"quoteCoin", quote},
              {"minTradeAmount", "0"},
              {"maxTradeAmount", "900000000"},
              {"takerFeeRate", "0.001"},
              {"makerFeeRate", "0.001"},
              {"pricePrecision", std::to_string(c.price_decimals)},
              {"quantityPrecision", std::to_string(c.qty_decimals)},
              {"quotePrecision", "6"},
              {"minTradeUSDT", "1"},
              {"status", active ? "online" : "offline"},
              {"buyLimitPriceRatio", "0.05"},
              {"sellLimitPriceRatio", "0.05"},
              {"orderQuantity", "200"},
              {"areaSymbol", area ? "yes" : "no"},
              {"maxMarketOrderValue", "200000"}};
}

SimReply bitget_render(const Market& m, const std::string& endpoint, const SimRequest& r, const Variation& v) {
  if (endpoint == "catalog") {
    Json data = Json::array();
    each_listed(m, "bitget", [&](const Coin& c, std::size_t) { data.push_back(bitget_symbol(c, "USDT", true, false)); });
    for (const Odd& o : odd_rows()) data.push_back(bitget_symbol(odd_coin(o), o.quote, o.active, !o.flag.empty()));
    return reply(200, bitget_ok(std::move(data), v));
  }
  if (endpoint == "tickers") {
    Json rows = Json::array();
    const std::string ts = std::to_string(stamp(v));
    each_listed(m, "bitget", [&](const Coin& c, std::size_t) {
      const Top t = m.top("bitget", c);
      rows.push_back(Json{{"symbol", c.base + "USDT"}, {"high24h", t.ask},      {"open", t.bid},     {"low24h", t.bid},
                          {"lastPr", t.bid},           {"quoteVolume", "1000000"}, {"baseVolume", "1000"},
                          {"usdtVolume", "1000000"},   {"bidPr", t.bid},        {"askPr", t.ask},    {"bidSz", t.bid_qty},
                          {"askSz", t.ask_qty},        {"openUtc", t.bid},      {"ts", ts},          {"changeUtc24h", "0.001"},
                          {"change24h", "0.001"}});
    });
    return reply(200, bitget_ok(std::move(rows), v));
  }
  const Coin* c = coin_by_native(m, "bitget", query(r, "symbol"), [](const Coin& c, std::size_t) { return c.base + "USDT"; });
  if (!c) return reply(400, bitget_envelope());
  const Coin& s = shown_coin(m, *c, v);
  return reply(200, bitget_ok(Json{{"asks", levels_json(book_side(m, "bitget", s, true, v))},
                                   {"bids", levels_json(book_side(m, "bitget", s, false, v))},
                                   {"ts", std::to_string(stamp(v))}},
                              v));
}

// --- gate ---

std::string gate_endpoint(std::string_view path) {
  if (path == "/api/v4/spot/currency_pairs") return "catalog";
  if (path == "/api/v4/spot/tickers") return "tickers";
  if (path == "/api/v4/spot/order_book") return "book";
  return "";
}

Json gate_envelope() { return Json{{"label", "INVALID_CURRENCY_PAIR"}, {"message", "Invalid currency pair"}}; }

Json gate_pair(const Market& m, const Coin& c, std::size_t i, const std::string& quote, bool active, bool premarket) {
  // Some pairs state no base maximum at all and cap only market orders.
  const bool market_cap_only = i % 5 == 1;
  Json row{{"id", c.base + "_" + quote},
           {"base", c.base},
           {"base_name", c.base},
           {"quote", quote},
           {"quote_name", quote},
           {"fee", "0.2"},
           {"min_base_amount", m.min_qty(c)},
           {"min_quote_amount", "3"},
           {"max_base_amount", market_cap_only ? "0" : "9000000"},
           {"max_quote_amount", "5000000"},
           {"amount_precision", c.qty_decimals},
           {"precision", c.price_decimals},
           {"trade_status", active ? "tradable" : "untradable"},
           {"sell_start", 0},
           {"buy_start", 0},
           {"delisting_time", 0},
           {"type", premarket ? "premarket" : "normal"},
           {"trade_url", "https://www.gate.io/trade/" + c.base + "_" + quote},
           {"st_tag", false},
           {"market_order_max_stock", "500000"},
           {"market_order_max_money", "1000000"}};
  if (i % 9 == 4) row.erase("type");  // older rows: taken as normal
  if (i % 6 == 3) row["min_base_amount"] = nullptr;
  return row;
}

SimReply gate_render(const Market& m, const std::string& endpoint, const SimRequest& r, const Variation& v) {
  if (endpoint == "catalog") {
    Json rows = Json::array();
    each_listed(m, "gate", [&](const Coin& c, std::size_t i) { rows.push_back(gate_pair(m, c, i, "USDT", true, false)); });
    for (const Odd& o : odd_rows()) rows.push_back(gate_pair(m, odd_coin(o), 0, o.quote, o.active, !o.flag.empty()));
    return reply(200, rows);
  }
  if (endpoint == "tickers") {
    Json rows = Json::array();
    each_listed(m, "gate", [&](const Coin& c, std::size_t i) {
      const Top t = m.top("gate", c);
      Json row{{"currency_pair", c.base + "_USDT"}, {"last", t.bid},          {"lowest_ask", t.ask},
               {"lowest_size", t.ask_qty},           {"highest_bid", t.bid},   {"highest_size", t.bid_qty},
               {"change_percentage", "0.12"},        {"base_volume", "1000"},  {"quote_volume", "1000000"},
               {"high_24h", t.ask},                  {"low_24h", t.bid}};
      if (i % 8 == 5) {  // sizes are not always given
        row.erase("lowest_size");
        row.erase("highest_size");
      }
      rows.push_back(std::move(row));
    });
    return reply(200, rows);
  }
  const Coin* c = coin_by_native(m, "gate", query(r, "currency_pair"), [](const Coin& c, std::size_t) { return c.base + "_USDT"; });
  if (!c) return reply(400, gate_envelope());
  const Coin& s = shown_coin(m, *c, v);
  return reply(200, Json{{"id", 123456789},
                         {"current", stamp(v)},
                         {"update", stamp(v) - 3},
                         {"asks", levels_json(book_side(m, "gate", s, true, v))},
                         {"bids", levels_json(book_side(m, "gate", s, false, v))}});
}

// --- kraken ---

std::string kraken_endpoint(std::string_view path) {
  if (path == "/0/public/AssetPairs") return "catalog";
  if (path == "/0/public/Ticker") return "tickers";
  if (path == "/0/public/Depth") return "book";
  return "";
}

Json kraken_envelope() { return Json{{"error", Json::array({"EQuery:Unknown asset pair"})}}; }

std::string kraken_base(const std::string& base) {
  if (base == "BTC") return "XBT";
  if (base == "DOGE") return "XDG";
  return base;
}

// Some pairs keep a legacy pair key; their ticker rows come under the altname.
bool kraken_legacy(std::size_t i) { return i % 4 == 1; }

std::string kraken_altname(const Coin& c, const std::string& quote = "USDT") { return kraken_base(c.base) + quote; }

std::string kraken_key(const Coin& c, std::size_t i) {
  return kraken_legacy(i) ? "X" + kraken_base(c.base) + "ZUSDT" : kraken_altname(c);
}

Json kraken_pair(const Market& m, const Coin& c, const std::string& quote, const std::string& status, bool venue) {
  Json row{{"altname", kraken_altname(c, quote)},
           {"wsname", kraken_base(c.base) + "/" + quote},
           {"aclass_base", "currency"},
           {"base", kraken_base(c.base)},
           {"aclass_quote", "currency"},
           {"quote", quote},
           {"lot", "unit"},
           {"cost_decimals", 5},
           {"pair_decimals", c.price_decimals},
           {"lot_decimals", c.qty_decimals},
           {"lot_multiplier", 1},
           {"leverage_buy", Json::array()},
           {"leverage_sell", Json::array()},
           {"fees", Json::array({Json::array({0, 0.4})})},
           {"fees_maker", Json::array({Json::array({0, 0.25})})},
           {"fee_volume_currency", "ZUSD"},
           {"margin_call", 80},
           {"margin_stop", 40},
           {"ordermin", m.min_qty(c)},
           {"costmin", "0.5"},
           {"tick_size", tick(c)},
           {"status", status}};
  if (!venue) row["execution_venue"] = "regional";
  return row;
}

SimReply kraken_render(const Market& m, const std::string& endpoint, const SimRequest& r, const Variation& v) {
  auto ok = [](Json result) { return Json{{"error", Json::array()}, {"result", std::move(result)}}; };
  if (endpoint == "catalog") {
    Json result = Json::object();
    each_listed(m, "kraken", [&](const Coin& c, std::size_t i) {
      Json row = kraken_pair(m, c, "USDT", "online", true);
      if (i % 3 == 0) row["execution_venue"] = "international";
      result[kraken_key(c, i)] = std::move(row);
    });
    for (const Odd& o : odd_rows()) {
      const Coin c = odd_coin(o);
      // Kraken knows no duplicate keys: the second DUP row comes under a legacy key.
      std::string key = kraken_altname(c, o.quote);
      if (result.contains(key)) key = "X" + key;
      result[key] = kraken_pair(m, c, o.quote, o.active ? "online" : "cancel_only", o.flag.empty());
    }
    // Pairs quoted in USD share the bases and must stay out.
    result["XXBTZUSD"] = kraken_pair(m, *m.find("BTC"), "USD", "online", true);
    return reply(200, ok(std::move(result)));
  }
  if (endpoint == "tickers") {
    Json result = Json::object();
    each_listed(m, "kraken", [&](const Coin& c, std::size_t i) {
      const Top t = m.top("kraken", c);
      const std::string key = kraken_legacy(i) ? kraken_altname(c) : kraken_key(c, i);
      result[key] = Json{{"a", Json::array({t.ask, "1", t.ask_qty})},
                         {"b", Json::array({t.bid, "1", t.bid_qty})},
                         {"c", Json::array({t.bid, "0.01"})},
                         {"v", Json::array({"1000", "2000"})},
                         {"p", Json::array({t.bid, t.bid})},
                         {"t", Json::array({100, 200})},
                         {"l", Json::array({t.bid, t.bid})},
                         {"h", Json::array({t.ask, t.ask})},
                         {"o", t.bid}};
    });
    return reply(200, ok(std::move(result)));
  }
  const std::string pair = query(r, "pair");
  const Coin* c = coin_by_native(m, "kraken", pair, [](const Coin& c, std::size_t i) { return kraken_key(c, i); });
  if (!c) return reply(200, kraken_envelope());
  const Coin& s = shown_coin(m, *c, v);
  const std::int64_t seconds = stamp(v) / 1000;
  auto three = [&](const std::vector<SimLevel>& levels) {
    Json out = Json::array();
    for (const SimLevel& l : levels) out.push_back(Json::array({l.price, l.size, seconds}));
    return out;
  };
  Json result = Json::object();
  result[pair] = Json{{"asks", three(book_side(m, "kraken", s, true, v))}, {"bids", three(book_side(m, "kraken", s, false, v))}};
  return reply(200, ok(std::move(result)));
}

// --- bingx ---

std::string bingx_endpoint(std::string_view path) {
  if (path == "/openApi/spot/v1/common/symbols") return "catalog";
  if (path == "/openApi/spot/v1/ticker/24hr") return "tickers";
  if (path == "/openApi/spot/v1/market/depth") return "book";
  return "";
}

Json bingx_envelope() { return Json{{"code", 100410}, {"msg", "Request rate limit exceeded..."}, {"data", nullptr}}; }

// BingX writes its numbers as JSON numbers.
Json bingx_symbol(const Market& m, const Coin& c, const std::string& quote, bool active, bool sell) {
  return Json{{"symbol", c.base + "-" + quote},
              {"tickSize", number(tick(c))},
              {"stepSize", number(m.step(c))},
              {"minQty", number(m.min_qty(c))},
              {"maxQty", 9000000},
              {"minNotional", 2},
              {"maxNotional", 5000000},
              {"maxMarketNotional", 200000},
              {"status", active ? 1 : 0},
              {"apiStateBuy", true},
              {"apiStateSell", sell},
              {"timeOnline", 1700000000000LL},
              {"offTime", 0},
              {"maintainTime", 0}};
}

SimReply bingx_render(const Market& m, const std::string& endpoint, const SimRequest& r, const Variation& v) {
  auto ok = [&](Json data) { return Json{{"code", 0}, {"msg", ""}, {"debugMsg", ""}, {"data", std::move(data)}}; };
  if (endpoint == "catalog") {
    Json symbols = Json::array();
    each_listed(m, "bingx", [&](const Coin& c, std::size_t) { symbols.push_back(bingx_symbol(m, c, "USDT", true, true)); });
    for (const Odd& o : odd_rows()) symbols.push_back(bingx_symbol(m, odd_coin(o), o.quote, o.active, o.flag.empty()));
    Json no_dash = bingx_symbol(m, *m.find("ETH"), "USDT", true, true);
    no_dash["symbol"] = "ETHUSDT";  // not BASE-QUOTE: left out
    symbols.push_back(std::move(no_dash));
    return reply(200, ok(Json{{"symbols", std::move(symbols)}}));
  }
  if (endpoint == "tickers") {
    Json rows = Json::array();
    each_listed(m, "bingx", [&](const Coin& c, std::size_t i) {
      const Top t = m.top("bingx", c);
      Json row{{"symbol", c.base + "-USDT"},  {"openPrice", number(t.bid)}, {"highPrice", number(t.ask)},
               {"lowPrice", number(t.bid)},   {"lastPrice", number(t.bid)}, {"priceChange", 0.01},
               {"priceChangePercent", "0.12%"}, {"volume", 1000},            {"quoteVolume", 1000000},
               {"openTime", stamp(v) - 86'400'000}, {"closeTime", stamp(v)}, {"bidPrice", number(t.bid)},
               {"bidQty", number(t.bid_qty)}, {"askPrice", number(t.ask)},   {"askQty", number(t.ask_qty)}};
      // Rows without a usable close time carry no source time.
      if (i % 10 == 3) row.erase("closeTime");
      if (i % 10 == 7) row["closeTime"] = 0;
      rows.push_back(std::move(row));
    });
    return reply(200, Json{{"code", 0}, {"timestamp", stamp(v)}, {"data", std::move(rows)}});
  }
  const Coin* c = coin_by_native(m, "bingx", query(r, "symbol"), [](const Coin& c, std::size_t) { return c.base + "-USDT"; });
  if (!c) return reply(200, Json{{"code", 100204}, {"msg", "symbol not exist"}, {"data", nullptr}});
  const Coin& s = shown_coin(m, *c, v);
  return reply(200, ok(Json{{"bids", levels_json(book_side(m, "bingx", s, false, v))},
                            {"asks", levels_json(book_side(m, "bingx", s, true, v))},
                            {"ts", stamp(v)}}));
}

}  // namespace

std::vector<VenueFormat> extra_formats() {
  return {
      {"binance", binance_endpoint, binance_render, binance_envelope, false},
      {"kucoin", kucoin_endpoint, kucoin_render, kucoin_envelope, true},
      {"bitget", bitget_endpoint, bitget_render, bitget_envelope, false},
      {"gate", gate_endpoint, gate_render, gate_envelope, false},
      {"kraken", kraken_endpoint, kraken_render, kraken_envelope, false},
      {"bingx", bingx_endpoint, bingx_render, bingx_envelope, true},
  };
}

}  // namespace qv::sim
