/*
 * Builds the HTTP replies of bybit, okx and mexc from one simulated Market. For each venue an
 * endpoint function turns a URL path into a short name such as "catalog" or "book", and a render
 * function turns that name, the query and a Variation into a SimReply. original_formats() ties
 * these functions to the venue's error envelope in one table. No reply depends on an earlier
 * request: the clock and distortions such as a stale time or an empty, crossed or foreign book
 * come in with the Variation. The helpers after the unnamed namespace do the work the venues
 * share.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "venue-sim/formats.hpp"

namespace qv::sim {

namespace {

// The base of a venue symbol "BASEUSDT" or "BASE-USDT".
const Coin* coin_of(const Market& m, std::string_view venue, std::string symbol) {
  // Both spellings are accepted whatever the venue, so okx also resolves "BTCUSDT". The split is
  // at the first dash and the rest must be exactly "USDT", so "BTC-USDT-SWAP" gives null.
  if (auto dash = symbol.find('-'); dash != std::string::npos) {
    if (symbol.substr(dash + 1) != "USDT") return nullptr;
    symbol.resize(dash);
  } else {
    // The length test turns away a bare "USDT", which would leave an empty base.
    if (symbol.size() <= 4 || !symbol.ends_with("USDT")) return nullptr;
    symbol.resize(symbol.size() - 4);
  }
  const Coin* c = m.find(symbol);
  // A coin the market knows but this venue does not list counts as unknown, so the render
  // functions answer it with the error envelope.
  return c && m.listed(venue, *c) ? c : nullptr;
}

// Rows every catalogue carries that the adapter must leave out or keep as noted.
struct Extra {
  std::string base;
  std::string quote;
  // Catalogues combine this with the Variation: a row shows as trading only if it is active here
  // and v.inactive is off.
  bool active;
};
// Built once on the first call and then shared by the three catalogues. Keep it a plain list: a
// container with unique keys would drop the second DUP row.
const std::vector<Extra>& extra_rows() {
  static const std::vector<Extra> rows{
      {"OLD", "USDT", false},  // inactive
      {"BTC", "USDC", true},   // another quote coin
      {"BTC3L", "USDT", true}, // leveraged tokens
      {"ETH5S", "USDT", true},
      {"BTC4L", "USDT", true},  // not a leveraged-token code: kept
      {"DUP", "USDT", true},    // twice: ambiguous
      {"DUP", "USDT", true},
  };
  return rows;
}

// Wraps a row as a Coin so the instrument builders serve real and extra rows alike. The
// initialisation is positional, so it depends on the member order of Coin.
Coin extra_coin(const Extra& e) { return Coin{e.base, 1.0, 4, 2, ""}; }

// --- bybit ---

std::string bybit_endpoint(std::string_view path) {
  // The match is exact: a trailing slash or an unlisted path yields the empty name.
  if (path == "/v5/market/instruments-info") return "catalog";
  if (path == "/v5/market/tickers") return "tickers";
  if (path == "/v5/market/orderbook") return "book";
  if (path == "/v5/market/funding/history") return "funding";
  return "";
}

// bybit_render sends this with HTTP status 200, so a client sees the failure only in the non-zero
// retCode.
Json bybit_envelope() { return Json{{"retCode", 10001}, {"retMsg", "params error"}, {"result", Json::object()}, {"retExtInfo", Json::object()}}; }

// The time field goes through stamp(), so a stale Variation shows in every successful bybit reply,
// catalogue included.
Json bybit_ok(Json result, const Variation& v) {
  return Json{{"retCode", 0}, {"retMsg", "OK"}, {"result", std::move(result)}, {"retExtInfo", Json::object()}, {"time", stamp(v)}};
}

// The quote is a parameter so that the BTC/USDC extra row can use the same builder. The tick size
// follows from the decimals: price_decimals of 4 gives 1 / 10^4 = 0.0001, written with 4 decimals.
Json bybit_instrument(const Market& m, const Coin& c, const std::string& quote, const std::string& status) {
  return Json{{"symbol", c.base + quote},
              {"baseCoin", c.base},
              {"quoteCoin", quote},
              {"innovation", "0"},
              {"status", status},
              {"marginTrading", "none"},
              {"stTag", "0"},
              {"lotSizeFilter",
               {{"basePrecision", m.step(c)},
                {"quotePrecision", "0.00000001"},
                {"minOrderQty", m.min_qty(c)},
                {"maxOrderQty", "1000000"},
                {"minOrderAmt", "5"},
                {"maxOrderAmt", "2000000"},
                {"maxLimitOrderQty", "1000000"},
                {"maxMarketOrderQty", "500000"},
                {"postOnlyMaxLimitOrderSize", "60000"}}},
              {"priceFilter", {{"tickSize", fixed(1.0 / std::pow(10.0, c.price_decimals), c.price_decimals)}}},
              {"symbolType", ""}};
}

// USDT perpetuals (category=linear) for the paper feed: one instrument, its
// ticker with mark, index and funding, and settlements every 8 hours at 0.0001.
SimReply bybit_linear(const Market& m, const std::string& endpoint, const SimRequest& r, const Variation& v) {
  // The symbol is resolved before the endpoint is looked at, so even the linear catalogue needs
  // one, whereas the spot catalogue lists everything.
  const Coin* c = coin_of(m, "bybit", query(r, "symbol"));
  if (!c) return {200, write_packed(bybit_envelope())};
  // Rebuilt from the base, so a request for "BTC-USDT" is still answered as "BTCUSDT".
  const std::string symbol = c->base + "USDT";
  // Eight hours in milliseconds. It has to agree with the fundingInterval of 480 minutes in the
  // catalogue row below.
  constexpr std::int64_t period = 28'800'000;
  if (endpoint == "catalog") {
    Json row{{"symbol", symbol},
             {"contractType", "LinearPerpetual"},
             {"status", v.inactive ? "Closed" : "Trading"},
             {"baseCoin", c->base},
             {"quoteCoin", "USDT"},
             {"leverageFilter", {{"minLeverage", "1"}, {"maxLeverage", "50.00"}, {"leverageStep", "0.01"}}},
             {"priceFilter", {{"tickSize", fixed(1.0 / std::pow(10.0, c->price_decimals), c->price_decimals)}}},
             {"lotSizeFilter",
              {{"maxOrderQty", "1000000"},
               {"minOrderQty", m.min_qty(*c)},
               {"qtyStep", m.step(*c)},
               {"maxMktOrderQty", "100000"},
               {"minNotionalValue", "5"}}},
             {"fundingInterval", 480},
             {"settleCoin", "USDT"}};
    return {200, write_packed(bybit_ok(Json{{"category", "linear"}, {"list", Json::array({row})}, {"nextPageCursor", ""}}, v))};
  }
  if (endpoint == "tickers") {
    const Top t = m.top("bybit", *c);
    // Integer division finds the last settlement and the +1 moves to the next: a now_ms of
    // 100,000,000 gives 3, then 4 * 28,800,000 = 115,200,000. Exactly on a settlement the result
    // is the following one. It uses now_ms, so a stale Variation does not shift it.
    Json row{{"symbol", symbol},          {"lastPrice", t.bid},         {"indexPrice", t.bid},
             {"markPrice", t.bid},        {"price24hPcnt", "0.0012"},   {"fundingRate", "0.0001"},
             {"nextFundingTime", std::to_string((v.now_ms / period + 1) * period)},
             {"bid1Price", t.bid},        {"bid1Size", t.bid_qty},      {"ask1Price", t.ask},
             {"ask1Size", t.ask_qty}};
    return {200, write_packed(bybit_ok(Json{{"category", "linear"}, {"list", Json::array({row})}}, v))};
  }
  if (endpoint == "funding") {
    int limit = 200;
    // A missing limit keeps 200. Text that is not a number reads as 0 and is raised to 1, and 500
    // is cut to 200.
    if (auto text = query(r, "limit"); !text.empty()) limit = std::clamp(std::atoi(text.c_str()), 1, 200);
    Json list = Json::array();
    // Newest first, starting with the latest settlement not after now_ms: 100,000,000 gives
    // 86,400,000, then 57,600,000, then 28,800,000.
    for (int i = 0; i < limit; ++i)
      list.push_back(Json{{"symbol", symbol},
                          {"fundingRate", "0.0001"},
                          {"fundingRateTimestamp", std::to_string((v.now_ms / period - i) * period)}});
    return {200, write_packed(bybit_ok(Json{{"category", "linear"}, {"list", list}}, v))};
  }
  // A linear order book request ends here: perpetuals are served only as catalogue, ticker and
  // funding.
  return {200, write_packed(bybit_envelope())};
}

SimReply bybit_render(const Market& m, const std::string& endpoint, const SimRequest& r, const Variation& v) {
  // Perpetuals branch off first, so the code below builds spot replies only.
  if (query(r, "category") == "linear") return bybit_linear(m, endpoint, r, v);
  if (endpoint == "catalog") {
    if (query(r, "category") != "spot") return {200, write_packed(bybit_envelope())};
    Json list = Json::array();
    for (const Coin& c : m.coins()) {
      if (m.listed("bybit", c)) list.push_back(bybit_instrument(m, c, "USDT", v.inactive ? "Closed" : "Trading"));
    }
    // Extra rows go into the catalogue alone. The ticker loop walks just m.coins(), so they add no
    // price row there.
    for (const Extra& e : extra_rows()) list.push_back(bybit_instrument(m, extra_coin(e), e.quote, e.active && !v.inactive ? "Trading" : "Closed"));
    return {200, write_packed(bybit_ok(Json{{"category", "spot"}, {"list", list}}, v))};
  }
  if (endpoint == "tickers") {
    Json list = Json::array();
    for (const Coin& c : m.coins()) {
      if (!m.listed("bybit", c)) continue;
      // top() is not given the Variation, so tickers keep normal prices while the book is empty,
      // crossed or swapped.
      const Top t = m.top("bybit", c);
      list.push_back(Json{{"symbol", c.base + "USDT"}, {"bid1Price", t.bid},      {"bid1Size", t.bid_qty},
                          {"ask1Price", t.ask},        {"ask1Size", t.ask_qty},  {"lastPrice", t.bid},
                          {"prevPrice24h", t.bid},     {"price24hPcnt", "0.0012"}, {"highPrice24h", t.ask},
                          {"lowPrice24h", t.bid},      {"turnover24h", "1000000"}, {"volume24h", "1000"}});
    }
    return {200, write_packed(bybit_ok(Json{{"category", "spot"}, {"list", list}}, v))};
  }
  const Coin* c = coin_of(m, "bybit", query(r, "symbol"));
  if (!c || query(r, "category") != "spot") return {200, write_packed(bybit_envelope())};
  // With other_book the whole reply, symbol field included, describes another coin, so a client
  // can notice by comparing that symbol with the one it asked for.
  const Coin* shown = v.other_book ? other_coin(m, *c) : c;
  Json result{{"s", shown->base + "USDT"},
              {"a", levels_json(book_side(m, "bybit", *shown, true, v))},
              {"b", levels_json(book_side(m, "bybit", *shown, false, v))},
              {"ts", stamp(v)},
              {"u", 230704},
              {"seq", 1432604333},
              {"cts", stamp(v) - 100}};
  return {200, write_packed(bybit_ok(std::move(result), v))};
}

// --- okx ---

std::string okx_endpoint(std::string_view path) {
  if (path == "/api/v5/public/instruments") return "catalog";
  if (path == "/api/v5/market/tickers") return "tickers";
  if (path == "/api/v5/market/books") return "book";
  return "";
}

// Here the code is a string, unlike bybit's numeric retCode. This too goes out with HTTP status
// 200.
Json okx_envelope() { return Json{{"code", "51001"}, {"msg", "Instrument ID does not exist."}, {"data", Json::array()}}; }

// There is no time at this level, so ticker rows and books each carry their own ts, and a
// catalogue shows no sign of a stale clock.
Json okx_ok(Json data) { return Json{{"code", "0"}, {"msg", ""}, {"data", std::move(data)}}; }

Json okx_instrument(const Market& m, const Coin& c, const std::string& quote, bool live) {
  return Json{{"alias", ""},
              {"baseCcy", c.base},
              {"category", "1"},
              {"instFamily", ""},
              {"instId", c.base + "-" + quote},
              {"instType", "SPOT"},
              {"lotSz", m.step(c)},
              {"maxLmtAmt", "1000000"},
              {"maxLmtSz", "9999999999"},
              {"maxMktAmt", "1000000"},
              {"maxMktSz", ""},
              {"minSz", m.min_qty(c)},
              {"quoteCcy", quote},
              {"settleCcy", ""},
              {"state", live ? "live" : "suspend"},
              {"ruleType", "normal"},
              {"tickSz", fixed(1.0 / std::pow(10.0, c.price_decimals), c.price_decimals)},
              {"uly", ""}};
}

SimReply okx_render(const Market& m, const std::string& endpoint, const SimRequest& r, const Variation& v) {
  // Only the two list endpoints need instType; a book is addressed by instId alone.
  if (endpoint == "catalog" || endpoint == "tickers") {
    if (query(r, "instType") != "SPOT") return {200, write_packed(okx_envelope())};
  }
  if (endpoint == "catalog") {
    Json data = Json::array();
    for (const Coin& c : m.coins()) {
      if (m.listed("okx", c)) data.push_back(okx_instrument(m, c, "USDT", !v.inactive));
    }
    for (const Extra& e : extra_rows()) data.push_back(okx_instrument(m, extra_coin(e), e.quote, e.active && !v.inactive));
    return {200, write_packed(okx_ok(std::move(data)))};
  }
  if (endpoint == "tickers") {
    Json data = Json::array();
    // Taken once so that every row of the reply has the same time.
    const std::string ts = std::to_string(stamp(v));
    for (const Coin& c : m.coins()) {
      if (!m.listed("okx", c)) continue;
      const Top t = m.top("okx", c);
      data.push_back(Json{{"instType", "SPOT"}, {"instId", c.base + "-USDT"}, {"last", t.bid},     {"lastSz", "1"},
                          {"askPx", t.ask},     {"askSz", t.ask_qty},       {"bidPx", t.bid},     {"bidSz", t.bid_qty},
                          {"open24h", t.bid},   {"high24h", t.ask},         {"low24h", t.bid},    {"volCcy24h", "1000000"},
                          {"vol24h", "1000"},   {"ts", ts},                 {"sodUtc0", t.bid},   {"sodUtc8", t.bid}});
    }
    return {200, write_packed(okx_ok(std::move(data)))};
  }
  const Coin* c = coin_of(m, "okx", query(r, "instId"));
  if (!c) return {200, write_packed(okx_envelope())};
  const Coin* shown = v.other_book ? other_coin(m, *c) : c;
  // okx levels have four elements, so the pairs from levels_json() do not fit here.
  auto four = [](std::vector<SimLevel> levels) {
    Json out = Json::array();
    for (const SimLevel& l : levels) out.push_back(Json::array({l.price, l.size, "0", "1"}));
    return out;
  };
  Json book{{"asks", four(book_side(m, "okx", *shown, true, v))},
            {"bids", four(book_side(m, "okx", *shown, false, v))},
            {"ts", std::to_string(stamp(v))},
            {"seqId", 3235851742}};
  // The data field is an array even for a single book.
  return {200, write_packed(okx_ok(Json::array({std::move(book)})))};
}

// --- mexc ---

std::string mexc_endpoint(std::string_view path) {
  if (path == "/api/v3/exchangeInfo") return "catalog";
  if (path == "/api/v3/ticker/bookTicker") return "tickers";
  if (path == "/api/v3/depth") return "book";
  return "";
}

Json mexc_envelope() { return Json{{"code", -1121}, {"msg", "Invalid symbol."}}; }

// Sends counts of decimals where the other two venues send step sizes, so it needs no Market. An
// inactive row differs only in status, "2" instead of "1"; isSpotTradingAllowed stays true.
Json mexc_instrument(const Coin& c, const std::string& quote, bool active) {
  return Json{{"symbol", c.base + quote},
              {"status", active ? "1" : "2"},
              {"baseAsset", c.base},
              {"baseAssetPrecision", c.qty_decimals},
              {"quoteAsset", quote},
              {"quotePrecision", c.price_decimals},
              {"quoteAssetPrecision", c.price_decimals},
              {"baseCommissionPrecision", c.qty_decimals},
              {"quoteCommissionPrecision", c.price_decimals},
              {"orderTypes", Json::array({"LIMIT", "MARKET", "LIMIT_MAKER"})},
              {"isSpotTradingAllowed", true},
              {"isMarginTradingAllowed", false},
              {"quoteAmountPrecision", "1"},
              {"baseSizePrecision", "0"},
              {"permissions", Json::array({"SPOT"})},
              {"filters", Json::array()},
              {"maxQuoteAmount", "2000000"},
              {"makerCommission", "0"},
              {"takerCommission", "0.0005"},
              {"quoteAmountPrecisionMarket", "1"},
              {"maxQuoteAmountMarket", "100000"},
              {"fullName", c.base},
              {"tradeSideType", 1}};
}

SimReply mexc_render(const Market& m, const std::string& endpoint, const SimRequest& r, const Variation& v) {
  if (endpoint == "catalog") {
    Json symbols = Json::array();
    for (const Coin& c : m.coins()) {
      if (m.listed("mexc", c)) symbols.push_back(mexc_instrument(c, "USDT", !v.inactive));
    }
    for (const Extra& e : extra_rows()) symbols.push_back(mexc_instrument(extra_coin(e), e.quote, e.active && !v.inactive));
    return {200, write_packed(Json{{"timezone", "CST"},
                                   {"serverTime", stamp(v)},
                                   {"rateLimits", Json::array()},
                                   {"exchangeFilters", Json::array()},
                                   {"symbols", std::move(symbols)}})};
  }
  if (endpoint == "tickers") {
    Json rows = Json::array();
    for (const Coin& c : m.coins()) {
      if (!m.listed("mexc", c)) continue;
      const Top t = m.top("mexc", c);
      rows.push_back(Json{{"symbol", c.base + "USDT"}, {"bidPrice", t.bid}, {"bidQty", t.bid_qty}, {"askPrice", t.ask}, {"askQty", t.ask_qty}});
    }
    // The rows are the top-level array, with no wrapper and no time, so a stale Variation leaves
    // no trace in this reply.
    return {200, write_packed(rows)};
  }
  const Coin* c = coin_of(m, "mexc", query(r, "symbol"));
  // Unlike the other two venues, mexc reports an unknown symbol with HTTP status 400.
  if (!c) return {400, write_packed(mexc_envelope())};
  const Coin* shown = v.other_book ? other_coin(m, *c) : c;
  // The reply names no symbol, so a book swapped by other_book can be told only by its prices and
  // sizes.
  return {200, write_packed(Json{{"lastUpdateId", 1112416},
                                 {"bids", levels_json(book_side(m, "mexc", *shown, false, v))},
                                 {"asks", levels_json(book_side(m, "mexc", *shown, true, v))},
                                 {"timestamp", stamp(v)}})};
}

}  // namespace

// The rows are positional. Each name repeats the literal that the venue's render function passes
// to Market, so rename both together.
std::vector<VenueFormat> original_formats() {
  return {
      {"bybit", bybit_endpoint, bybit_render, bybit_envelope, false},
      {"okx", okx_endpoint, okx_render, okx_envelope, true},
      {"mexc", mexc_endpoint, mexc_render, mexc_envelope, false},
  };
}

// Stale means two minutes behind: a now_ms of 1,000,000 becomes 880,000.
std::int64_t stamp(const Variation& v) { return v.stale ? v.now_ms - 120'000 : v.now_ms; }

// A missing key and an empty value look the same to callers. For a symbol both end in the error
// envelope, because coin_of() rejects an empty string.
std::string query(const SimRequest& r, const char* key) {
  auto it = r.query.find(key);
  return it == r.query.end() ? std::string() : it->second;
}

// The bybit and okx instrument builders spell out the same formula, so a change to the tick has to
// reach those places too.
std::string tick(const Coin& c) { return fixed(1.0 / std::pow(10.0, c.price_decimals), c.price_decimals); }

Json levels_json(const std::vector<SimLevel>& levels) {
  // Starting from an explicit array makes an empty side come out as [] and not null.
  Json out = Json::array();
  for (const SimLevel& l : levels) out.push_back(Json::array({l.price, l.size}));
  return out;
}

std::vector<SimLevel> book_side(const Market& m, std::string_view venue, const Coin& c, bool asks, const Variation& v) {
  // Empty is tested first, so it wins when crossed is set as well.
  if (v.empty) return {};
  if (v.crossed) {
    // The crossed book is requested through the coin's kind. A copy is changed so that the
    // market's own coin stays as it was for later requests.
    Coin crossed = c;
    crossed.kind = "cross";
    return m.side(venue, crossed, asks);
  }
  return m.side(venue, c, asks);
}

// Picks the first coin in market order with another base and an empty kind. If there is none it
// returns the coin passed in, so the result is never null, but other_book then has no effect. The
// pointer refers to the market's coin or to the argument and must not outlive them.
const Coin* other_coin(const Market& m, const Coin& c) {
  for (const Coin& other : m.coins()) {
    if (other.base != c.base && other.kind.empty()) return &other;
  }
  return &c;
}

}  // namespace qv::sim
