// The simulator's Bybit: V5 spot and USDT linear perpetuals on one host.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "venue-sim/formats.hpp"
#include "venue-sim/perp_common.hpp"

namespace qv::sim {

namespace {

// --- spot ---

std::string bybit_endpoint(std::string_view path) {
  if (path == "/v5/market/instruments-info") return "catalog";
  if (path == "/v5/market/tickers") return "tickers";
  if (path == "/v5/market/orderbook") return "book";
  return "";
}

Json bybit_envelope() { return Json{{"retCode", 10001}, {"retMsg", "params error"}, {"result", Json::object()}, {"retExtInfo", Json::object()}}; }

Json bybit_ok(Json result, const Variation& v) {
  return Json{{"retCode", 0}, {"retMsg", "OK"}, {"result", std::move(result)}, {"retExtInfo", Json::object()}, {"time", stamp(v)}};
}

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

SimReply bybit_render(const Market& m, const std::string& endpoint, const SimRequest& r, const Variation& v) {
  if (endpoint == "catalog") {
    if (query(r, "category") != "spot") return {200, write_packed(bybit_envelope())};
    Json list = Json::array();
    for (const Coin& c : m.coins()) {
      if (m.listed("bybit", c)) list.push_back(bybit_instrument(m, c, "USDT", v.inactive ? "Closed" : "Trading"));
    }
    for (const Extra& e : extra_rows()) list.push_back(bybit_instrument(m, extra_coin(e), e.quote, e.active && !v.inactive ? "Trading" : "Closed"));
    return {200, write_packed(bybit_ok(Json{{"category", "spot"}, {"list", list}}, v))};
  }
  if (endpoint == "tickers") {
    Json list = Json::array();
    for (const Coin& c : m.coins()) {
      if (!m.listed("bybit", c)) continue;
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

// --- USDT linear perpetuals ---

constexpr std::size_t kBybitPage = 8;  // rows per catalogue page, so the cursor is followed

Json bybit_error() { return Json{{"retCode", 10001}, {"retMsg", "params error"}, {"result", Json::object()}}; }

Json perp_instrument(const Market& m, const Coin& c, const std::string& contract, const std::string& settle) {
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

SimReply perp_render(const Market& m, const std::string& endpoint, const SimRequest& r, const Variation& v) {
  const std::string symbol = query(r, "symbol");
  if (endpoint == "catalog") {
    Json rows = Json::array();
    for (const Coin* c : perp_coins(m)) rows.push_back(perp_instrument(m, *c, "LinearPerpetual", "USDT"));
    rows.push_back(perp_instrument(m, *m.find("BTC"), "LinearFutures", "USDT"));  // a dated contract
    Json usdc = perp_instrument(m, *m.find("ETH"), "LinearPerpetual", "USDC");
    usdc["symbol"] = "ETHPERP";
    rows.push_back(usdc);
    if (v.inactive)
      for (Json& row : rows) row["status"] = "Closed";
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
             {"openInterestValue", fixed(50000 * std::stod(mark), 2)},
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
  const Coin* shown = v.other_book ? other_perp_coin(m, *c) : c;
  Json result{{"s", shown->base + "USDT"},
              {"a", levels_json(perp_side(m, "bybit", *shown, true, v))},
              {"b", levels_json(perp_side(m, "bybit", *shown, false, v))},
              {"ts", stamp(v)},
              {"u", 18521288},
              {"seq", 7961638724},
              {"cts", stamp(v) - 20}};
  return {200, write_packed(bybit_ok(std::move(result), v))};
}

// Bybit's linear requests keep the names of its spot endpoints (the paper
// feed's faults and counts use them); category=linear tells them apart.
std::string perp_endpoint(const SimRequest& r) {
  if (r.path == "/v5/market/funding/history") return "funding";
  if (query(r, "category") != "linear") return "";
  if (r.path == "/v5/market/instruments-info") return "catalog";
  if (r.path == "/v5/market/tickers") return "tickers";
  if (r.path == "/v5/market/orderbook") return "book";
  return "";
}

}  // namespace

VenueFormat bybit_format() { return {"bybit", bybit_endpoint, bybit_render, bybit_envelope, false, perp_endpoint, perp_render}; }

}  // namespace qv::sim
