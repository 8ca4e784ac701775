// The simulator's MEXC: the V3 spot API.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "venue-sim/formats.hpp"

namespace qv::sim {

namespace {

std::string mexc_endpoint(std::string_view path) {
  if (path == "/api/v3/exchangeInfo") return "catalog";
  if (path == "/api/v3/ticker/bookTicker") return "tickers";
  if (path == "/api/v3/depth") return "book";
  return "";
}

Json mexc_envelope() { return Json{{"code", -1121}, {"msg", "Invalid symbol."}}; }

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
    return {200, write_packed(rows)};
  }
  const Coin* c = coin_of(m, "mexc", query(r, "symbol"));
  if (!c) return {400, write_packed(mexc_envelope())};
  const Coin* shown = v.other_book ? other_coin(m, *c) : c;
  return {200, write_packed(Json{{"lastUpdateId", 1112416},
                                 {"bids", levels_json(book_side(m, "mexc", *shown, false, v))},
                                 {"asks", levels_json(book_side(m, "mexc", *shown, true, v))}})};
}

}  // namespace

VenueFormat mexc_format() { return {"mexc", mexc_endpoint, mexc_render, mexc_envelope, false, nullptr, nullptr}; }

}  // namespace qv::sim
