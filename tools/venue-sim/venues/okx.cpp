// The simulator's OKX: V5 spot and USDT linear swaps on one host.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "venue-sim/formats.hpp"
#include "venue-sim/perp_common.hpp"

namespace qv::sim {

namespace {

// --- spot ---

std::string okx_endpoint(std::string_view path) {
  if (path == "/api/v5/public/instruments") return "catalog";
  if (path == "/api/v5/market/tickers") return "tickers";
  if (path == "/api/v5/market/books") return "book";
  return "";
}

Json okx_envelope() { return Json{{"code", "51001"}, {"msg", "Instrument ID does not exist."}, {"data", Json::array()}}; }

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
  auto four = [](std::vector<SimLevel> levels) {
    Json out = Json::array();
    for (const SimLevel& l : levels) out.push_back(Json::array({l.price, l.size, "0", "1"}));
    return out;
  };
  Json book{{"asks", four(book_side(m, "okx", *shown, true, v))},
            {"bids", four(book_side(m, "okx", *shown, false, v))},
            {"ts", std::to_string(stamp(v))},
            {"seqId", 3235851742}};
  return {200, write_packed(okx_ok(Json::array({std::move(book)})))};
}

// --- USDT linear swaps ---

// OKX contract size in coins, and its order steps in contracts.
std::string okx_ct_val(const Coin& c) {
  if (c.base == "BTC") return "0.01";
  if (c.base == "ETH") return "0.1";
  return "1";
}
double okx_ct_val_number(const Coin& c) { return std::stod(okx_ct_val(c)); }
std::string okx_lot(const Coin& c) { return c.base == "BTC" || c.base == "ETH" || c.base == "SOL" ? "0.01" : "1"; }

// OKX swap books count contracts, not coins.
std::vector<SimLevel> okx_side(const Market& m, const Coin& c, bool asks, const Variation& v) {
  std::vector<SimLevel> side = perp_side(m, "okx", c, asks, v);
  const double ct = okx_ct_val_number(c);
  for (SimLevel& level : side) level.size = fixed(std::max(1.0, std::round(std::stod(level.size) / ct)), 0);
  return side;
}

Json okx_error() { return Json{{"code", "51001"}, {"msg", "Instrument ID does not exist."}, {"data", Json::array()}}; }

Json perp_instrument(const Coin& c, bool linear) {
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

SimReply perp_render(const Market& m, const std::string& endpoint, const SimRequest& r, const Variation& v) {
  if (endpoint == "perp-catalog") {
    Json data = Json::array();
    for (const Coin* c : perp_coins(m)) data.push_back(perp_instrument(*c, true));
    data.push_back(perp_instrument(*m.find("BTC"), false));  // an inverse contract
    if (v.inactive)
      for (Json& row : data) row["state"] = "suspend";
    return {200, write_packed(okx_ok(std::move(data)))};
  }
  const std::string inst = query(r, "instId");
  const Coin* c = inst.ends_with("-USDT-SWAP") ? perp_coin(m, inst) : nullptr;
  if (c == nullptr) return {200, write_packed(okx_error())};
  const std::string ts = std::to_string(stamp(v));
  if (endpoint == "perp-tickers") {
    const auto ask = okx_side(m, *c, true, v);
    const auto bid = okx_side(m, *c, false, v);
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
  const Coin* shown = v.other_book ? other_perp_coin(m, *c) : c;
  Json book{{"asks", four(okx_side(m, *shown, true, v))},
            {"bids", four(okx_side(m, *shown, false, v))},
            {"ts", ts},
            {"seqId", 9871234}};
  return {200, write_packed(okx_ok(Json::array({std::move(book)})))};
}

std::string perp_endpoint(const SimRequest& r) {
  if (r.path == "/api/v5/public/instruments") return query(r, "instType") == "SWAP" ? "perp-catalog" : "";
  if (r.path == "/api/v5/market/ticker") return "perp-tickers";
  if (r.path == "/api/v5/public/funding-rate") return "funding";
  if (r.path == "/api/v5/public/funding-rate-history") return "funding-history";
  if (r.path == "/api/v5/public/mark-price") return "mark";
  if (r.path == "/api/v5/market/books" && query(r, "instId").ends_with("-SWAP")) return "perp-book";
  return "";
}

}  // namespace

VenueFormat okx_format() { return {"okx", okx_endpoint, okx_render, okx_envelope, true, perp_endpoint, perp_render}; }

std::vector<SimLevel> okx_contract_side(const Market& m, const Coin& c, bool asks, const Variation& v) {
  return okx_side(m, c, asks, v);
}

}  // namespace qv::sim
