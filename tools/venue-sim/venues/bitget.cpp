// The simulator's Bitget public spot API.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "venue-sim/formats.hpp"

namespace qv::sim {

namespace {

std::string bitget_endpoint(std::string_view path) {
  if (path == "/api/v2/spot/public/coins") return "coins";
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
  if (endpoint == "coins") return reply(200, coin_list(m, "bitget"));
  if (endpoint == "catalog") {
    Json data = Json::array();
    each_listed(m, "bitget", [&](const Coin& c, std::size_t) { data.push_back(bitget_symbol(c, "USDT", !v.inactive, false)); });
    for (const Odd& o : odd_rows()) data.push_back(bitget_symbol(odd_coin(o), o.quote, o.active && !v.inactive, !o.flag.empty()));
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

}  // namespace

VenueFormat bitget_format() { return {"bitget", bitget_endpoint, bitget_render, bitget_envelope, false, nullptr, nullptr}; }

}  // namespace qv::sim
