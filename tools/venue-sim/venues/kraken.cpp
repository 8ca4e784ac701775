// The simulator's Kraken public spot API.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "venue-sim/formats.hpp"

namespace qv::sim {

namespace {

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
      Json row = kraken_pair(m, c, "USDT", v.inactive ? "cancel_only" : "online", true);
      if (i % 3 == 0) row["execution_venue"] = "international";
      result[kraken_key(c, i)] = std::move(row);
    });
    for (const Odd& o : odd_rows()) {
      const Coin c = odd_coin(o);
      // Kraken knows no duplicate keys: the second DUP row comes under a legacy key.
      std::string key = kraken_altname(c, o.quote);
      if (result.contains(key)) key = "X" + key;
      result[key] = kraken_pair(m, c, o.quote, o.active && !v.inactive ? "online" : "cancel_only", o.flag.empty());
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
  // Kraken keys a book by its pair: another instrument's book comes under its own key.
  result[v.other_book ? kraken_altname(s) : pair] = Json{{"asks", three(book_side(m, "kraken", s, true, v))}, {"bids", three(book_side(m, "kraken", s, false, v))}};
  return reply(200, ok(std::move(result)));
}

}  // namespace

VenueFormat kraken_format() { return {"kraken", kraken_endpoint, kraken_render, kraken_envelope, false, nullptr, nullptr}; }

}  // namespace qv::sim
