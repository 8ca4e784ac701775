#include "venue-sim/desk_market.hpp"

#include <algorithm>
#include <cstdlib>

#include "venue-sim/perp_common.hpp"

namespace qv::sim {

namespace {

constexpr std::int64_t kDepthMs = 30 * 24 * kHour;  // how far back the histories reach

const Coin* contract(const Market& m, const std::string& symbol) { return perp_coin(m, symbol); }
std::vector<const Coin*> contracts(const Market& m) { return perp_coins(m); }

// Settlement times newest first, reaching back kDepthMs: the quotes' last
// three, then the same schedule further back (irregular: gaps of 4 and 8 hours).
std::vector<std::int64_t> history_times(const std::string& venue, const Coin& c, std::int64_t now) {
  std::vector<std::int64_t> out = settlements(venue, c, now);
  const int h = interval_hours(venue, c);
  const std::int64_t step = (h == 0 ? 4 : h) * kHour;
  std::int64_t t = now / step * step - (h == 0 ? 12 * kHour : 2 * step);
  for (int i = 0; t - (h == 0 ? (i % 2 == 0 ? 4 : 8) * kHour : step) > now - kDepthMs; ++i) {
    t -= h == 0 ? (i % 2 == 0 ? 4 : 8) * kHour : step;
    out.push_back(t + (venue == "binance" && h != 0 ? (i * 5) % 13 : 0));
  }
  return out;
}

double price(const Market& m, const std::string& venue, const Coin& c) { return m.price(venue + "-perp", c); }

int rank(const Market& m, const Coin& c) {
  const auto list = contracts(m);
  return static_cast<int>(std::find(list.begin(), list.end(), &c) - list.begin());
}

std::size_t limit_of(const SimRequest& r, std::size_t fallback, std::size_t most) {
  const std::string text = query(r, "limit");
  const long n = text.empty() ? static_cast<long>(fallback) : std::strtol(text.c_str(), nullptr, 10);
  return static_cast<std::size_t>(std::clamp<long>(n, 1, static_cast<long>(most)));
}

// --- bybit ---

Json bybit_ok(Json result, const Variation& v) {
  return Json{{"retCode", 0}, {"retMsg", "OK"}, {"result", std::move(result)}, {"retExtInfo", Json::object()}, {"time", stamp(v)}};
}

SimReply bybit(const Market& m, const std::string& endpoint, const SimRequest& r, const Variation& v) {
  if (endpoint == "perp-bulk-tickers") {
    Json list = Json::array();
    for (const Coin* c : contracts(m)) {
      const std::string mark = price_text(m, "bybit", *c);
      list.push_back(Json{{"symbol", c->base + "USDT"},
                          {"lastPrice", mark},
                          {"markPrice", mark},
                          {"openInterestValue", fixed(perp_turnover(m, "bybit", *c) / 3, 2)},
                          {"turnover24h", fixed(perp_turnover(m, "bybit", *c), 4)},
                          {"volume24h", fixed(perp_turnover(m, "bybit", *c) / price(m, "bybit", *c), 3)},
                          {"fundingRate", rate(*c)}});
    }
    return {200, write_packed(bybit_ok(Json{{"category", "linear"}, {"list", list}}, v))};
  }
  const std::string symbol = query(r, "symbol");
  const Coin* c = contract(m, symbol);
  if (c == nullptr) return {200, R"({"retCode":10001,"retMsg":"params error","result":{}})"};
  Json list = Json::array();
  const auto times = history_times("bybit", *c, v.now_ms);
  for (std::size_t i = 0; i < times.size() && i < limit_of(r, 200, 200); ++i)
    list.push_back(Json{{"symbol", symbol}, {"fundingRate", rate(*c)}, {"fundingRateTimestamp", std::to_string(times[i])}});
  return {200, write_packed(bybit_ok(Json{{"category", "linear"}, {"list", list}}, v))};
}

// --- okx ---

Json okx_ok(Json data) { return Json{{"code", "0"}, {"msg", ""}, {"data", std::move(data)}}; }

SimReply okx(const Market& m, const std::string& endpoint, const SimRequest& r, const Variation& v) {
  const std::string ts = std::to_string(stamp(v));
  if (endpoint == "perp-bulk-tickers") {
    Json data = Json::array();
    for (const Coin* c : contracts(m)) {
      const std::string last = price_text(m, "okx", *c);
      data.push_back(Json{{"instType", "SWAP"},
                          {"instId", c->base + "-USDT-SWAP"},
                          {"last", last},
                          {"volCcy24h", fixed(perp_turnover(m, "okx", *c) / std::stod(last), 4)},
                          {"vol24h", "100000"},
                          {"ts", ts}});
    }
    return {200, write_packed(okx_ok(std::move(data)))};
  }
  const std::string inst = query(r, "instId");
  const Coin* c = inst.ends_with("-USDT-SWAP") ? contract(m, inst) : nullptr;
  if (c == nullptr) return {200, R"({"code":"51001","msg":"Instrument ID does not exist.","data":[]})"};
  if (endpoint == "open-interest") {
    const double usd = perp_turnover(m, "okx", *c) / 4;
    return {200, write_packed(okx_ok(Json::array({Json{{"instType", "SWAP"},
                                                       {"instId", inst},
                                                       {"oi", fixed(usd / price(m, "okx", *c) * 10, 2)},
                                                       {"oiCcy", fixed(usd / price(m, "okx", *c), 4)},
                                                       {"oiUsd", fixed(usd, 2)},
                                                       {"ts", ts}}})))};
  }
  // Funding history, newest first, one page of at most 100 before `after`.
  const std::string after = query(r, "after");
  const std::int64_t before = after.empty() ? INT64_MAX : std::strtoll(after.c_str(), nullptr, 10);
  const std::size_t limit = limit_of(r, 100, 100);
  Json data = Json::array();
  for (std::int64_t t : history_times("okx", *c, v.now_ms)) {
    if (t >= before) continue;
    if (data.size() == limit) break;
    data.push_back(Json{{"instType", "SWAP"}, {"instId", inst}, {"fundingRate", rate(*c)}, {"realizedRate", rate(*c)},
                        {"fundingTime", std::to_string(t)}, {"method", "current_period"}});
  }
  return {200, write_packed(okx_ok(std::move(data)))};
}

// --- binance futures ---

Json binance_ticker(const Market& m, const Coin& c, const Variation& v) {
  const double turnover = perp_turnover(m, "binance", c);
  return Json{{"symbol", c.base + "USDT"},
              {"priceChangePercent", "1.230"},
              {"lastPrice", price_text(m, "binance", c)},
              {"volume", fixed(turnover / price(m, "binance", c), 3)},
              {"quoteVolume", fixed(turnover, 2)},
              {"openTime", stamp(v) - 24 * kHour},
              {"closeTime", stamp(v)},
              {"count", 123456}};
}

SimReply binance(const Market& m, const std::string& endpoint, const SimRequest& r, const Variation& v) {
  const std::string symbol = query(r, "symbol");
  if (endpoint == "ticker-24hr" && symbol.empty()) {
    Json rows = Json::array();
    for (const Coin* c : contracts(m)) rows.push_back(binance_ticker(m, *c, v));
    return {200, write_packed(rows)};
  }
  const Coin* c = symbol.find('_') == std::string::npos ? contract(m, symbol) : nullptr;
  if (c == nullptr) return {400, R"({"code":-1121,"msg":"Invalid symbol."})"};
  if (endpoint == "ticker-24hr") return {200, write_packed(binance_ticker(m, *c, v))};
  if (endpoint == "open-interest") {
    const double coins = perp_turnover(m, "binance", *c) / 5 / price(m, "binance", *c);
    return {200, write_packed(Json{{"openInterest", fixed(coins, 3)}, {"symbol", symbol}, {"time", stamp(v)}})};
  }
  // From `startTime`, oldest first, at most `limit`.
  const std::int64_t start = std::strtoll(query(r, "startTime").c_str(), nullptr, 10);
  auto times = history_times("binance", *c, v.now_ms);
  std::reverse(times.begin(), times.end());
  Json rows = Json::array();
  const std::size_t limit = limit_of(r, 100, 1000);
  for (std::int64_t t : times) {
    if (t < start) continue;
    if (rows.size() == limit) break;
    rows.push_back(Json{{"symbol", symbol}, {"fundingTime", t}, {"fundingRate", rate(*c) + "000"},
                        {"markPrice", price_text(m, "binance", *c)}});
  }
  return {200, write_packed(rows)};
}

}  // namespace

double perp_turnover(const Market& market, const std::string& venue, const Coin& coin) {
  const double factor = venue == "binance" ? 1.5 : venue == "okx" ? 0.8 : 1.0;
  const double r = rank(market, coin) + 1;
  return 4e9 * factor / (r * r);
}

std::string desk_endpoint(const SimRequest& r) {
  if (r.venue == "bybit") {
    if (query(r, "category") != "linear") return "";
    if (r.path == "/v5/market/tickers" && query(r, "symbol").empty()) return "perp-bulk-tickers";
    if (r.path == "/v5/market/funding/history" && limit_of(r, 200, 200) > 3) return "funding";
    return "";
  }
  if (r.venue == "okx") {
    if (r.path == "/api/v5/market/tickers" && query(r, "instType") == "SWAP") return "perp-bulk-tickers";
    if (r.path == "/api/v5/public/open-interest") return "open-interest";
    if (r.path == "/api/v5/public/funding-rate-history" && (!query(r, "after").empty() || limit_of(r, 100, 100) > 3))
      return "funding-history";
    return "";
  }
  if (r.venue == "binance-futures") {
    if (r.path == "/fapi/v1/ticker/24hr") return "ticker-24hr";
    if (r.path == "/fapi/v1/openInterest") return "open-interest";
    if (r.path == "/fapi/v1/fundingRate" && !query(r, "startTime").empty()) return "funding-history";
  }
  return "";
}

SimReply desk_render(const Market& market, const std::string& endpoint, const SimRequest& request, const Variation& v) {
  if (request.venue == "bybit") return bybit(market, endpoint, request, v);
  if (request.venue == "okx") return okx(market, endpoint, request, v);
  return binance(market, endpoint, request, v);
}

}  // namespace qv::sim
