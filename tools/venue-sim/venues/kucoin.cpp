// The simulator's KuCoin public spot API.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "venue-sim/formats.hpp"

namespace qv::sim {

namespace {

std::string kucoin_endpoint(std::string_view path) {
  if (path == "/api/v3/currencies") return "coins";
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
  if (endpoint == "coins") return reply(200, coin_list(m, "kucoin"));
  auto ok = [](Json data) { return Json{{"code", "200000"}, {"data", std::move(data)}}; };
  if (endpoint == "catalog") {
    Json data = Json::array();
    each_listed(m, "kucoin", [&](const Coin& c, std::size_t) { data.push_back(kucoin_symbol(m, c, "USDT", !v.inactive, false)); });
    for (const Odd& o : odd_rows()) data.push_back(kucoin_symbol(m, odd_coin(o), o.quote, o.active && !v.inactive, !o.flag.empty()));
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
    return levels_json(m.side("kucoin", s, asks, 100, v.crossed));
  };
  return reply(200, ok(Json{{"time", stamp(v)}, {"sequence", "14610502970"}, {"bids", side(false)}, {"asks", side(true)}}));
}

}  // namespace

VenueFormat kucoin_format() { return {"kucoin", kucoin_endpoint, kucoin_render, kucoin_envelope, true, nullptr, nullptr}; }

}  // namespace qv::sim
