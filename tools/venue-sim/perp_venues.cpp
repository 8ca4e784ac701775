#include "venue-sim/perp_venues.hpp"

#include <cmath>
#include <string_view>

namespace qv::sim {

namespace {

constexpr std::int64_t kHour = 3'600'000;
constexpr std::size_t kBybitPage = 8;  // rows per catalogue page, so the cursor is followed

// Perpetuals exist for the ordinary named coins only.
std::vector<const Coin*> perp_coins(const Market& m) {
  std::vector<const Coin*> out;
  for (const Coin& c : m.coins())
    if (c.kind.empty() && !c.base.empty() && c.base[0] != 'Q') out.push_back(&c);
  return out;
}

const Coin* perp_coin(const Market& m, std::string symbol) {
  for (const char* suffix : {"-USDT-SWAP", "USDT"}) {
    const std::string_view s(suffix);
    if (symbol.size() > s.size() && symbol.ends_with(s)) {
      symbol.resize(symbol.size() - s.size());
      for (const Coin* c : perp_coins(m))
        if (c->base == symbol) return c;
      return nullptr;
    }
  }
  return nullptr;
}

std::string key(std::string_view venue) { return std::string(venue) + "-perp"; }

std::string price_text(const Market& m, std::string_view venue, const Coin& c) {
  return fixed(m.price(key(venue), c), c.price_decimals);
}

std::string rate(const Coin& c) {
  if (c.base == "ETH") return "0.00005";
  if (c.base == "SOL") return "-0.000025";
  return "0.0001";
}

// Settlement interval of a venue's contract in hours; 0 for an irregular history.
int interval_hours(std::string_view venue, const Coin& c) {
  if (c.base == "ETH") return 4;
  if (c.base == "SOL") return venue == "binance" ? 0 : venue == "okx" ? 1 : 8;
  return 8;
}

// The last three settlements, newest first. Irregular: gaps of 8 and 4 hours.
std::vector<std::int64_t> settlements(std::string_view venue, const Coin& c, std::int64_t now) {
  const int hours = interval_hours(venue, c);
  const std::int64_t step = (hours == 0 ? 4 : hours) * kHour;
  const std::int64_t last = now / step * step;
  if (hours == 0) return {last, last - 4 * kHour, last - 12 * kHour};
  // Binance stamps settlements a few milliseconds late: jitter the rows.
  const std::int64_t j = venue == "binance" ? 1 : 0;
  return {last + 7 * j, last - step + 3 * j, last - 2 * step + 11 * j};
}

std::int64_t next_settlement(std::string_view venue, const Coin& c, std::int64_t now) {
  const int hours = interval_hours(venue, c);
  const std::int64_t step = (hours == 0 ? 4 : hours) * kHour;
  return now / step * step + step;
}

// OKX contract size in coins, and its order steps in contracts.
std::string okx_ct_val(const Coin& c) {
  if (c.base == "BTC") return "0.01";
  if (c.base == "ETH") return "0.1";
  return "1";
}
double okx_ct_val_number(const Coin& c) { return std::stod(okx_ct_val(c)); }
std::string okx_lot(const Coin& c) { return c.base == "BTC" || c.base == "ETH" || c.base == "SOL" ? "0.01" : "1"; }

std::vector<SimLevel> perp_side(const Market& m, std::string_view venue, const Coin& c, bool asks, const Variation& v) {
  std::vector<SimLevel> side = book_side(m, key(venue), c, asks, v);
  if (venue != "okx") return side;
  const double ct = okx_ct_val_number(c);
  for (SimLevel& level : side) level.size = fixed(std::max(1.0, std::round(std::stod(level.size) / ct)), 0);
  return side;
}

Json levels(const std::vector<SimLevel>& side) { return levels_json(side); }

// --- bybit ---

Json bybit_ok(Json result, const Variation& v) {
  return Json{{"retCode", 0}, {"retMsg", "OK"}, {"result", std::move(result)}, {"retExtInfo", Json::object()}, {"time", stamp(v)}};
}
Json bybit_error() { return Json{{"retCode", 10001}, {"retMsg", "params error"}, {"result", Json::object()}}; }

Json bybit_instrument(const Market& m, const Coin& c, const std::string& contract, const std::string& settle) {
  return Json{{"symbol", c.base + (contract == "LinearPerpetual" ? "USDT" : "USDT-26JUN26")},
              {"contractType", contract},
              {"status", "Trading"},
              {"baseCoin", c.base},
              {"quoteCoin", "USDT"},
              {"settleCoin", settle},
              {"launchTime", "1585526400000"},
              {"priceScale", std::to_string(c.price_decimals)},
              {"leverageFilter", {{"minLeverage", "1"}, {"maxLeverage", "100.00"}, {"leverageStep", "0.01"}}},
              {"priceFilter", {{"minPrice", tick(c)}, {"maxPrice", "1999999.80"}, {"tickSize", tick(c)}}},
              {"lotSizeFilter",
               {{"maxOrderQty", "1000000"},
                {"minOrderQty", m.min_qty(c)},
                {"qtyStep", m.step(c)},
                {"postOnlyMaxOrderQty", "1000000"},
                {"maxMktOrderQty", "100000"},
                {"minNotionalValue", "5"}}},
              {"unifiedMarginTrade", true},
              {"fundingInterval", interval_hours("bybit", c) * 60},
              {"copyTrading", "both"}};
}

SimReply bybit(const Market& m, const std::string& endpoint, const SimRequest& r, const Variation& v) {
  const std::string symbol = query(r, "symbol");
  if (endpoint == "catalog") {
    Json rows = Json::array();
    for (const Coin* c : perp_coins(m)) rows.push_back(bybit_instrument(m, *c, "LinearPerpetual", "USDT"));
    rows.push_back(bybit_instrument(m, *m.find("BTC"), "LinearFutures", "USDT"));  // a dated contract
    Json usdc = bybit_instrument(m, *m.find("ETH"), "LinearPerpetual", "USDC");
    usdc["symbol"] = "ETHPERP";
    rows.push_back(usdc);
    if (!symbol.empty()) {
      Json one = Json::array();
      for (const Json& row : rows)
        if (row["symbol"] == symbol) one.push_back(row);
      return {200, write_packed(bybit_ok(Json{{"category", "linear"}, {"list", one}, {"nextPageCursor", ""}}, v))};
    }
    const std::string cursor = query(r, "cursor");
    const std::size_t from = cursor.empty() ? 0 : std::stoul(cursor.substr(cursor.find('=') + 1));
    Json page = Json::array();
    for (std::size_t i = from; i < rows.size() && i < from + kBybitPage; ++i) page.push_back(rows[i]);
    const std::string next = from + kBybitPage < rows.size() ? "next=" + std::to_string(from + kBybitPage) : "";
    return {200, write_packed(bybit_ok(Json{{"category", "linear"}, {"list", page}, {"nextPageCursor", next}}, v))};
  }
  const Coin* c = perp_coin(m, symbol);
  if (c == nullptr || symbol.find('-') != std::string::npos) return {200, write_packed(bybit_error())};
  if (endpoint == "tickers") {
    const auto ask = perp_side(m, "bybit", *c, true, v);
    const auto bid = perp_side(m, "bybit", *c, false, v);
    if (ask.empty() || bid.empty()) return {200, write_packed(bybit_error())};
    const std::string mark = price_text(m, "bybit", *c);
    Json row{{"symbol", symbol},
             {"lastPrice", mark},
             {"indexPrice", fixed(m.price("bybit", *c), c->price_decimals)},
             {"markPrice", mark},
             {"prevPrice24h", mark},
             {"price24hPcnt", "0.0123"},
             {"highPrice24h", ask.front().price},
             {"lowPrice24h", bid.front().price},
             {"openInterest", "50000"},
             {"turnover24h", "1000000"},
             {"volume24h", "1000"},
             {"fundingRate", rate(*c)},
             {"nextFundingTime", std::to_string(next_settlement("bybit", *c, v.now_ms))},
             {"bid1Price", bid.front().price},
             {"bid1Size", bid.front().size},
             {"ask1Price", ask.front().price},
             {"ask1Size", ask.front().size}};
    return {200, write_packed(bybit_ok(Json{{"category", "linear"}, {"list", Json::array({row})}}, v))};
  }
  if (endpoint == "funding") {
    Json list = Json::array();
    for (std::int64_t t : settlements("bybit", *c, v.now_ms))
      list.push_back(Json{{"symbol", symbol}, {"fundingRate", rate(*c)}, {"fundingRateTimestamp", std::to_string(t)}});
    return {200, write_packed(bybit_ok(Json{{"category", "linear"}, {"list", list}}, v))};
  }
  Json result{{"s", symbol},
              {"a", levels(perp_side(m, "bybit", *c, true, v))},
              {"b", levels(perp_side(m, "bybit", *c, false, v))},
              {"ts", stamp(v)},
              {"u", 18521288},
              {"seq", 7961638724},
              {"cts", stamp(v) - 20}};
  return {200, write_packed(bybit_ok(std::move(result), v))};
}

// --- okx ---

Json okx_ok(Json data) { return Json{{"code", "0"}, {"msg", ""}, {"data", std::move(data)}}; }
Json okx_error() { return Json{{"code", "51001"}, {"msg", "Instrument ID does not exist."}, {"data", Json::array()}}; }

Json okx_instrument(const Coin& c, bool linear) {
  const std::string inst = c.base + (linear ? "-USDT-SWAP" : "-USD-SWAP");
  return Json{{"instType", "SWAP"},
              {"instId", inst},
              {"uly", c.base + (linear ? "-USDT" : "-USD")},
              {"instFamily", c.base + (linear ? "-USDT" : "-USD")},
              {"settleCcy", linear ? "USDT" : c.base},
              {"ctVal", linear ? okx_ct_val(c) : "100"},
              {"ctMult", "1"},
              {"ctValCcy", linear ? c.base : "USD"},
              {"ctType", linear ? "linear" : "inverse"},
              {"lotSz", okx_lot(c)},
              {"minSz", okx_lot(c)},
              {"maxMktSz", "10000"},
              {"maxLmtSz", "100000000"},
              {"tickSz", tick(c)},
              {"lever", "100"},
              {"state", "live"},
              {"listTime", "1606468572000"}};
}

SimReply okx(const Market& m, const std::string& endpoint, const SimRequest& r, const Variation& v) {
  if (endpoint == "perp-catalog") {
    Json data = Json::array();
    for (const Coin* c : perp_coins(m)) data.push_back(okx_instrument(*c, true));
    data.push_back(okx_instrument(*m.find("BTC"), false));  // an inverse contract
    return {200, write_packed(okx_ok(std::move(data)))};
  }
  const std::string inst = query(r, "instId");
  const Coin* c = inst.ends_with("-USDT-SWAP") ? perp_coin(m, inst) : nullptr;
  if (c == nullptr) return {200, write_packed(okx_error())};
  const std::string ts = std::to_string(stamp(v));
  if (endpoint == "perp-tickers") {
    const auto ask = perp_side(m, "okx", *c, true, v);
    const auto bid = perp_side(m, "okx", *c, false, v);
    if (ask.empty() || bid.empty()) return {200, write_packed(okx_error())};
    Json row{{"instType", "SWAP"}, {"instId", inst},      {"last", price_text(m, "okx", *c)}, {"lastSz", "1"},
             {"askPx", ask.front().price}, {"askSz", ask.front().size}, {"bidPx", bid.front().price},
             {"bidSz", bid.front().size},  {"open24h", price_text(m, "okx", *c)}, {"volCcy24h", "1000"},
             {"vol24h", "100000"},         {"ts", ts}};
    return {200, write_packed(okx_ok(Json::array({row})))};
  }
  if (endpoint == "funding") {
    const std::int64_t next = next_settlement("okx", *c, v.now_ms);
    const std::int64_t step = interval_hours("okx", *c) * kHour;
    // ETH leaves the settlement after next open, so its interval comes from the history.
    const Json after = c->base == "ETH" ? Json("") : Json(std::to_string(next + step));
    Json row{{"instType", "SWAP"},   {"instId", inst},          {"fundingRate", rate(*c)},
             {"nextFundingRate", ""}, {"fundingTime", std::to_string(next)}, {"nextFundingTime", after},
             {"method", "current_period"}, {"ts", ts}};
    return {200, write_packed(okx_ok(Json::array({row})))};
  }
  if (endpoint == "funding-history") {
    Json data = Json::array();
    for (std::int64_t t : settlements("okx", *c, v.now_ms))
      data.push_back(Json{{"instType", "SWAP"},
                          {"instId", inst},
                          {"fundingRate", rate(*c)},
                          {"realizedRate", rate(*c)},
                          {"fundingTime", std::to_string(t)},
                          {"method", "current_period"}});
    return {200, write_packed(okx_ok(std::move(data)))};
  }
  if (endpoint == "mark") {
    return {200, write_packed(okx_ok(Json::array({Json{
                     {"instType", "SWAP"}, {"instId", inst}, {"markPx", price_text(m, "okx", *c)}, {"ts", ts}}})))};
  }
  auto four = [](const std::vector<SimLevel>& side) {
    Json out = Json::array();
    for (const SimLevel& l : side) out.push_back(Json::array({l.price, l.size, "0", "2"}));
    return out;
  };
  Json book{{"asks", four(perp_side(m, "okx", *c, true, v))},
            {"bids", four(perp_side(m, "okx", *c, false, v))},
            {"ts", ts},
            {"seqId", 9871234}};
  return {200, write_packed(okx_ok(Json::array({std::move(book)})))};
}

// --- binance futures ---

Json binance_error() { return Json{{"code", -1121}, {"msg", "Invalid symbol."}}; }

Json binance_contract(const Coin& c, const std::string& contract, const std::string& symbol) {
  const std::string step = c.base == "BTC" || c.base == "ETH" ? "0.001" : c.base == "SOL" ? "1" : "0.1";
  return Json{{"symbol", symbol},
              {"pair", c.base + "USDT"},
              {"contractType", contract},
              {"deliveryDate", 4133404800000},
              {"onboardDate", 1569398400000},
              {"status", "TRADING"},
              {"maintMarginPercent", "2.5000"},
              {"requiredMarginPercent", "5.0000"},
              {"baseAsset", c.base},
              {"quoteAsset", "USDT"},
              {"marginAsset", "USDT"},
              {"pricePrecision", c.price_decimals},
              {"quantityPrecision", 3},
              {"baseAssetPrecision", 8},
              {"quotePrecision", 8},
              {"underlyingType", "COIN"},
              {"triggerProtect", "0.0500"},
              {"filters",
               Json::array({Json{{"minPrice", tick(c)}, {"maxPrice", "4529764"}, {"filterType", "PRICE_FILTER"}, {"tickSize", tick(c)}},
                            Json{{"stepSize", step}, {"filterType", "LOT_SIZE"}, {"maxQty", "1000"}, {"minQty", step}},
                            Json{{"stepSize", step}, {"filterType", "MARKET_LOT_SIZE"}, {"maxQty", "120"}, {"minQty", step}},
                            Json{{"limit", 200}, {"filterType", "MAX_NUM_ORDERS"}},
                            Json{{"notional", c.base == "BTC" ? "100" : "5"}, {"filterType", "MIN_NOTIONAL"}},
                            Json{{"multiplierDown", "0.9500"}, {"multiplierUp", "1.0500"}, {"multiplierDecimal", "4"},
                                 {"filterType", "PERCENT_PRICE"}}})},
              {"orderTypes", Json::array({"LIMIT", "MARKET", "STOP"})},
              {"timeInForce", Json::array({"GTC", "IOC", "FOK", "GTX"})}};
}

SimReply binance(const Market& m, const std::string& endpoint, const SimRequest& r, const Variation& v) {
  if (endpoint == "perp-catalog") {
    Json symbols = Json::array();
    for (const Coin* c : perp_coins(m)) symbols.push_back(binance_contract(*c, "PERPETUAL", c->base + "USDT"));
    symbols.push_back(binance_contract(*m.find("BTC"), "CURRENT_QUARTER", "BTCUSDT_260626"));
    return {200, write_packed(Json{{"timezone", "UTC"},
                                   {"serverTime", stamp(v)},
                                   {"futuresType", "U_MARGINED"},
                                   {"rateLimits", Json::array()},
                                   {"exchangeFilters", Json::array()},
                                   {"symbols", std::move(symbols)}})};
  }
  const std::string symbol = query(r, "symbol");
  const Coin* c = symbol.find('_') == std::string::npos ? perp_coin(m, symbol) : nullptr;
  if (c == nullptr || symbol.find('-') != std::string::npos) return {400, write_packed(binance_error())};
  if (endpoint == "premium") {
    return {200, write_packed(Json{{"symbol", symbol},
                                   {"markPrice", price_text(m, "binance", *c) + "0000"},
                                   {"indexPrice", fixed(m.price("binance", *c), c->price_decimals) + "1234"},
                                   {"estimatedSettlePrice", price_text(m, "binance", *c)},
                                   {"lastFundingRate", rate(*c) + "000"},
                                   {"interestRate", "0.00010000"},
                                   {"nextFundingTime", next_settlement("binance", *c, v.now_ms)},
                                   {"time", stamp(v)}})};
  }
  if (endpoint == "perp-tickers") {
    const auto ask = perp_side(m, "binance", *c, true, v);
    const auto bid = perp_side(m, "binance", *c, false, v);
    if (ask.empty() || bid.empty()) return {400, write_packed(binance_error())};
    return {200, write_packed(Json{{"symbol", symbol},
                                   {"bidPrice", bid.front().price},
                                   {"bidQty", bid.front().size},
                                   {"askPrice", ask.front().price},
                                   {"askQty", ask.front().size},
                                   {"time", stamp(v)}})};
  }
  if (endpoint == "funding-history") {
    Json rows = Json::array();
    const auto times = settlements("binance", *c, v.now_ms);
    for (auto t = times.rbegin(); t != times.rend(); ++t)  // oldest first, as the venue answers
      rows.push_back(Json{{"symbol", symbol}, {"fundingTime", *t}, {"fundingRate", rate(*c) + "000"},
                          {"markPrice", price_text(m, "binance", *c)}});
    return {200, write_packed(rows)};
  }
  return {200, write_packed(Json{{"lastUpdateId", 1027024},
                                 {"E", stamp(v) + 2},
                                 {"T", stamp(v)},
                                 {"bids", levels(perp_side(m, "binance", *c, false, v))},
                                 {"asks", levels(perp_side(m, "binance", *c, true, v))}})};
}

std::string binance_endpoint(std::string_view path) {
  if (path == "/fapi/v1/exchangeInfo") return "perp-catalog";
  if (path == "/fapi/v1/premiumIndex") return "premium";
  if (path == "/fapi/v1/ticker/bookTicker") return "perp-tickers";
  if (path == "/fapi/v1/fundingRate") return "funding-history";
  if (path == "/fapi/v1/depth") return "perp-book";
  return "";
}

}  // namespace

const Coin* perp_coin_of(const Market& market, const std::string& symbol) { return perp_coin(market, symbol); }

std::vector<SimLevel> perp_book_side(const Market& market, std::string_view venue, const Coin& coin, bool asks,
                                     const Variation& v) {
  return perp_side(market, venue, coin, asks, v);
}

std::string okx_contract_value(const Coin& coin) { return okx_ct_val(coin); }

std::string perp_endpoint(const SimRequest& r) {
  if (r.venue == "binance-futures") return binance_endpoint(r.path);
  // Bybit's linear requests keep the names of its spot endpoints (the paper
  // feed's faults and counts use them); category=linear tells them apart.
  if (r.venue == "bybit") {
    if (r.path == "/v5/market/funding/history") return "funding";
    if (query(r, "category") != "linear") return "";
    if (r.path == "/v5/market/instruments-info") return "catalog";
    if (r.path == "/v5/market/tickers") return "tickers";
    if (r.path == "/v5/market/orderbook") return "book";
    return "";
  }
  if (r.venue == "okx") {
    if (r.path == "/api/v5/public/instruments") return query(r, "instType") == "SWAP" ? "perp-catalog" : "";
    if (r.path == "/api/v5/market/ticker") return "perp-tickers";
    if (r.path == "/api/v5/public/funding-rate") return "funding";
    if (r.path == "/api/v5/public/funding-rate-history") return "funding-history";
    if (r.path == "/api/v5/public/mark-price") return "mark";
    if (r.path == "/api/v5/market/books" && query(r, "instId").ends_with("-SWAP")) return "perp-book";
  }
  return "";
}

SimReply perp_render(const Market& market, const std::string& endpoint, const SimRequest& request, const Variation& v) {
  if (request.venue == "bybit") return bybit(market, endpoint, request, v);
  if (request.venue == "okx") return okx(market, endpoint, request, v);
  return binance(market, endpoint, request, v);
}

std::vector<VenueFormat> perp_formats() {
  return {{"binance-futures", binance_endpoint, perp_render, binance_error, false}};
}

}  // namespace qv::sim
