// The simulator's Binance: the V3 spot API and the USDT-margined perpetuals of its
// futures host ("binance-futures").
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "venue-sim/formats.hpp"
#include "venue-sim/perp_common.hpp"

namespace qv::sim {

namespace {

// --- spot ---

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
    each_listed(m, "binance", [&](const Coin& c, std::size_t i) { symbols.push_back(binance_symbol(m, c, i, "USDT", !v.inactive, true)); });
    for (const Odd& o : odd_rows())
      symbols.push_back(binance_symbol(m, odd_coin(o), 0, o.quote, o.active && !v.inactive, o.flag.empty()));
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

// --- USDT-margined perpetuals ---

Json futures_error() { return Json{{"code", -1121}, {"msg", "Invalid symbol."}}; }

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

SimReply perp_render(const Market& m, const std::string& endpoint, const SimRequest& r, const Variation& v) {
  if (endpoint == "perp-catalog") {
    Json symbols = Json::array();
    for (const Coin* c : perp_coins(m)) symbols.push_back(binance_contract(*c, "PERPETUAL", c->base + "USDT"));
    symbols.push_back(binance_contract(*m.find("BTC"), "CURRENT_QUARTER", "BTCUSDT_260626"));
    if (v.inactive)
      for (Json& row : symbols) row["status"] = "BREAK";
    return {200, write_packed(Json{{"timezone", "UTC"},
                                   {"serverTime", stamp(v)},
                                   {"futuresType", "U_MARGINED"},
                                   {"rateLimits", Json::array()},
                                   {"exchangeFilters", Json::array()},
                                   {"symbols", std::move(symbols)}})};
  }
  const std::string symbol = query(r, "symbol");
  const Coin* c = symbol.find('_') == std::string::npos ? perp_coin(m, symbol) : nullptr;
  if (c == nullptr || symbol.find('-') != std::string::npos) return {400, write_packed(futures_error())};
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
    if (ask.empty() || bid.empty()) return {400, write_packed(futures_error())};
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
  const Coin* shown = v.other_book ? other_perp_coin(m, *c) : c;
  return {200, write_packed(Json{{"lastUpdateId", 1027024},
                                 {"E", stamp(v) + 2},
                                 {"T", stamp(v)},
                                 {"bids", levels_json(perp_side(m, "binance", *shown, false, v))},
                                 {"asks", levels_json(perp_side(m, "binance", *shown, true, v))}})};
}

std::string futures_endpoint(std::string_view path) {
  if (path == "/fapi/v1/exchangeInfo") return "perp-catalog";
  if (path == "/fapi/v1/premiumIndex") return "premium";
  if (path == "/fapi/v1/ticker/bookTicker") return "perp-tickers";
  if (path == "/fapi/v1/fundingRate") return "funding-history";
  if (path == "/fapi/v1/depth") return "perp-book";
  return "";
}

}  // namespace

VenueFormat binance_format() { return {"binance", binance_endpoint, binance_render, binance_envelope, false, nullptr, nullptr}; }

VenueFormat binance_futures_format() {
  return {"binance-futures", futures_endpoint, perp_render, futures_error, false, nullptr, nullptr};
}

}  // namespace qv::sim
