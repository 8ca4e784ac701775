// The simulator's Gate public spot API.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "venue-sim/formats.hpp"

namespace qv::sim {

namespace {

std::string gate_endpoint(std::string_view path) {
  if (path == "/api/v4/spot/currencies") return "coins";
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
  if (endpoint == "coins") return reply(200, coin_list(m, "gate"));
  if (endpoint == "catalog") {
    Json rows = Json::array();
    each_listed(m, "gate", [&](const Coin& c, std::size_t i) { rows.push_back(gate_pair(m, c, i, "USDT", !v.inactive, false)); });
    for (const Odd& o : odd_rows()) rows.push_back(gate_pair(m, odd_coin(o), 0, o.quote, o.active && !v.inactive, !o.flag.empty()));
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

}  // namespace

VenueFormat gate_format() { return {"gate", gate_endpoint, gate_render, gate_envelope, false, nullptr, nullptr}; }

}  // namespace qv::sim
