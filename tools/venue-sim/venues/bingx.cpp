// The simulator's BingX public spot API.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "venue-sim/formats.hpp"

namespace qv::sim {

namespace {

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
    each_listed(m, "bingx", [&](const Coin& c, std::size_t) { symbols.push_back(bingx_symbol(m, c, "USDT", !v.inactive, true)); });
    for (const Odd& o : odd_rows()) symbols.push_back(bingx_symbol(m, odd_coin(o), o.quote, o.active && !v.inactive, o.flag.empty()));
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

VenueFormat bingx_format() { return {"bingx", bingx_endpoint, bingx_render, bingx_envelope, true, nullptr, nullptr}; }

}  // namespace qv::sim
