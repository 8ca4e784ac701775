#include "venues/extra_spot.hpp"

#include <array>
#include <map>
#include <stdexcept>

#include "core/errors.hpp"
#include "core/input.hpp"

namespace qv::venues::extra_spot {
namespace {

// What a catalogue row says, computed in decimals where the venue needs it.
struct Values {
  std::string base;
  std::string native;
  Decimal qty_step;
  Decimal min_qty;
  Decimal min_notional;
  std::optional<Decimal> max_qty;
  std::optional<Decimal> max_notional;
  std::optional<std::string> alias;
};

constexpr std::array<std::string_view, 6> kVenues{"binance", "kucoin", "bitget", "gate", "kraken", "bingx"};

// A body that does not have the venue's documented shape.
[[noreturn]] void bad_shape(std::string_view exchange, std::string_view what) {
  throw std::runtime_error(std::string(exchange) + ": unexpected response shape (" + std::string(what) + ")");
}

const Json& array_at(std::string_view exchange, const Json& value, std::string_view what) {
  if (!value.is_array()) bad_shape(exchange, what);
  return value;
}

// An optional field counts as given when it is there and neither null nor an
// empty text (venues write both for "no limit").
bool given(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return false;
  return !(it->is_string() && it->get_ref<const std::string&>().empty());
}

bool is_text(const Json& row, const char* key, std::string_view expected) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

// A text field that defaults when absent.
bool text_or(const Json& row, const char* key, std::string_view fallback, std::string_view expected) {
  if (row.find(key) == row.end()) return fallback == expected;
  return is_text(row, key, expected);
}

bool is_true(const Json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_boolean() && it->get<bool>();
}

const std::string& text(const Json& row, const char* key) { return row.at(key).get_ref<const std::string&>(); }

Decimal required(const Json& row, const char* key) { return dec(row.at(key)); }

// Zero when the venue gives no value.
Decimal or_zero(const Json& row, const char* key) { return given(row, key) ? dec(row.at(key)) : ZERO; }

std::optional<Decimal> optional_value(const Json& row, const char* key) {
  if (!given(row, key)) return std::nullopt;
  return dec(row.at(key));
}

// The smallest of the given values that are above zero.
std::optional<Decimal> smallest_positive(const Json& a, const char* ka, const Json& b, const char* kb) {
  std::optional<Decimal> best;
  for (auto [row, key] : {std::pair{&a, ka}, std::pair{&b, kb}}) {
    auto v = optional_value(*row, key);
    if (v && *v > ZERO && (!best || *v < *best)) best = v;
  }
  return best;
}

void keep_larger(Decimal& current, const Decimal& other) {
  if (other > current) current = other;
}

std::int64_t millis(const Json& value) { return integer(value, 0, "1000000000000000", "Время источника"); }

std::optional<std::int64_t> optional_millis(const Json& row, const char* key) {
  if (!given(row, key)) return std::nullopt;
  return millis(row.at(key));
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    auto pos = text.find(sep, start);
    parts.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) return parts;
    start = pos + 1;
  }
}

// Spot rows, and (through the futures adapter) perpetual rows prepared to look
// like spot rows.
std::optional<Values> binance_row(const Json& row) {
  if (!is_text(row, "status", "TRADING") || !is_text(row, "quoteAsset", "USDT") ||
      !is_true(row, "isSpotTradingAllowed"))
    return std::nullopt;
  Values out{text(row, "baseAsset"), text(row, "symbol"), ZERO, ZERO, ZERO, {}, {}, {}};

  std::map<std::string, const Json*> filters;
  for (const Json& f : row.at("filters")) {
    auto type = f.find("filterType");
    if (type != f.end() && type->is_string()) filters.emplace(type->get<std::string>(), &f);
  }
  static const Json empty = Json::object();
  auto filter = [&](const char* name) -> const Json* {
    auto it = filters.find(name);
    return it == filters.end() ? nullptr : it->second;
  };
  const Json& lot = *[&] {
    const Json* f = filter("LOT_SIZE");
    if (!f) throw std::runtime_error("LOT_SIZE filter missing");
    return f;
  }();
  const Json& market = filter("MARKET_LOT_SIZE") ? *filter("MARKET_LOT_SIZE") : empty;
  const Json* notional_ptr = filter("NOTIONAL") ? filter("NOTIONAL") : filter("MIN_NOTIONAL");
  const Json& notional = notional_ptr ? *notional_ptr : empty;

  out.qty_step = required(lot, "stepSize");
  if (auto market_step = optional_value(market, "stepSize"); market_step && *market_step > ZERO)
    out.qty_step = common_step(out.qty_step, *market_step);

  out.min_qty = required(lot, "minQty");
  keep_larger(out.min_qty, or_zero(market, "minQty"));
  keep_larger(out.min_qty, out.qty_step);

  out.max_qty = smallest_positive(lot, "maxQty", market, "maxQty");

  // Which flag governs market orders depends on the filter's generation.
  bool min_applies = true;
  if (notional.contains("applyMinToMarket"))
    min_applies = is_true(notional, "applyMinToMarket");
  else if (notional.contains("applyToMarket"))
    min_applies = is_true(notional, "applyToMarket");
  if (min_applies) out.min_notional = or_zero(notional, "minNotional");
  if (is_true(notional, "applyMaxToMarket")) out.max_notional = optional_value(notional, "maxNotional");
  return out;
}

std::optional<Values> kucoin_row(const Json& row) {
  if (!is_text(row, "quoteCurrency", "USDT") || !is_true(row, "enableTrading")) return std::nullopt;
  // A symbol in its call auction has no continuous book yet.
  if (auto it = row.find("callauctionIsEnabled"); it != row.end() && !it->is_null() &&
                                                  !(it->is_boolean() && !it->get<bool>()))
    return std::nullopt;
  (void)row.at("minFunds");  // required, though null or empty reads as no minimum
  return Values{text(row, "baseCurrency"),          text(row, "symbol"),
                          required(row, "baseIncrement"),     required(row, "baseMinSize"),
                          or_zero(row, "minFunds"),           optional_value(row, "baseMaxSize"),
                          optional_value(row, "quoteMaxSize"), {}};
}

std::optional<Values> bitget_row(const Json& row) {
  if (!is_text(row, "status", "online") || !is_text(row, "quoteCoin", "USDT") ||
      !text_or(row, "areaSymbol", "no", "no"))
    return std::nullopt;
  Decimal s = step(row.at("quantityPrecision"));
  (void)row.at("minTradeUSDT");
  return Values{text(row, "baseCoin"),        text(row, "symbol"), s, s, or_zero(row, "minTradeUSDT"),
                          std::nullopt, optional_value(row, "maxMarketOrderValue"), {}};
}

std::optional<Values> gate_row(const Json& row) {
  if (!is_text(row, "quote", "USDT") || !is_text(row, "trade_status", "tradable") ||
      !text_or(row, "type", "normal", "normal"))
    return std::nullopt;
  Values out{text(row, "base"), text(row, "id"), step(row.at("amount_precision")), ZERO, ZERO, {}, {}, {}};
  out.min_qty = out.qty_step;
  keep_larger(out.min_qty, or_zero(row, "min_base_amount"));
  out.min_notional = or_zero(row, "min_quote_amount");
  out.max_qty = smallest_positive(row, "max_base_amount", row, "market_order_max_stock");
  out.max_notional = smallest_positive(row, "max_quote_amount", row, "market_order_max_money");
  return out;
}

std::optional<Values> kraken_row(const Json& row) {
  if (!is_text(row, "status", "online") || !text_or(row, "execution_venue", "international", "international"))
    return std::nullopt;
  auto parts = split(text(row, "wsname"), '/');
  if (parts.size() != 2 || parts[1] != "USDT") return std::nullopt;
  std::string base = parts[0];
  if (base == "XBT") base = "BTC";
  if (base == "XDG") base = "DOGE";
  Decimal s = step(row.at("lot_decimals"));
  Values out{base, text(row, "native"), s, required(row, "ordermin"), or_zero(row, "costmin"), {}, {}, {}};
  if (auto it = row.find("altname"); it != row.end() && it->is_string()) out.alias = it->get<std::string>();
  return out;
}

std::optional<Values> bingx_row(const Json& row) {
  const std::string& symbol = text(row, "symbol");
  auto parts = split(symbol, '-');
  if (parts.size() != 2) return std::nullopt;
  auto status = row.find("status");
  bool active = status != row.end() && status->is_number() && *status == 1;
  if (parts[1] != "USDT" || !active || !is_true(row, "apiStateBuy") || !is_true(row, "apiStateSell"))
    return std::nullopt;
  return Values{parts[0],
                          symbol,
                          required(row, "stepSize"),
                          required(row, "minQty"),
                          required(row, "minNotional"),
                          optional_value(row, "maxQty"),
                          optional_value(row, "maxMarketNotional"),
                          {}};
}

Json optional_copy(const Json& row, const char* key) { return given(row, key) ? row.at(key) : Json(); }

// Kraken's maps from pair key to row become lists, the key stored under `field`.
Json keyed_rows(std::string_view exchange, const Json& body, const char* field) {
  const Json& result = body.at("result");
  if (!result.is_object()) bad_shape(exchange, "result");
  Json rows = Json::array();
  for (auto it = result.begin(); it != result.end(); ++it) {
    Json row = it.value();
    if (row.is_object()) row[field] = it.key();
    rows.push_back(std::move(row));
  }
  return rows;
}

Json first(const Json& levels, std::size_t count) {
  Json out = Json::array();
  for (std::size_t i = 0; i < levels.size() && i < count; ++i) out.push_back(levels[i]);
  return out;
}

RawBook levels_of(std::string_view exchange, const Json& data, std::optional<std::int64_t> time) {
  return RawBook{array_at(exchange, data.at("asks"), "asks"), array_at(exchange, data.at("bids"), "bids"), time};
}

}  // namespace

bool handles(std::string_view exchange) {
  for (auto v : kVenues)
    if (v == exchange) return true;
  return false;
}

Decimal step(const Json& precision) {
  std::int64_t places = integer(precision, 0, 18, "Точность количества");
  return Decimal("1E-" + std::to_string(places));
}

std::optional<InstrumentValues> instrument(std::string_view exchange, const Json& row) {
  std::optional<Values> v;
  if (exchange == "binance")
    v = binance_row(row);
  else if (exchange == "kucoin")
    v = kucoin_row(row);
  else if (exchange == "bitget")
    v = bitget_row(row);
  else if (exchange == "gate")
    v = gate_row(row);
  else if (exchange == "kraken")
    v = kraken_row(row);
  else if (exchange == "bingx")
    v = bingx_row(row);
  else
    throw UserError("Неизвестная биржа.");
  if (!v) return std::nullopt;
  auto as_json = [](const std::optional<Decimal>& d) { return d ? Json(d->str()) : Json(); };
  return InstrumentValues{v->base,
                          v->native,
                          v->qty_step.str(),
                          v->min_qty.str(),
                          v->min_notional.str(),
                          as_json(v->max_qty),
                          as_json(v->max_notional),
                          v->alias};
}

TickerValues ticker_values(std::string_view exchange, const Json& row, std::optional<std::int64_t> response_time) {
  if (exchange == "binance")
    return {row.at("bidPrice"), row.at("askPrice"), row.at("bidQty"), row.at("askQty"), std::nullopt};
  if (exchange == "kucoin")
    return {row.at("buy"), row.at("sell"), optional_copy(row, "bestBidSize"), optional_copy(row, "bestAskSize"),
            response_time};
  if (exchange == "bitget")
    return {row.at("bidPr"), row.at("askPr"), row.at("bidSz"), row.at("askSz"), millis(row.at("ts"))};
  if (exchange == "gate")
    return {row.at("highest_bid"), row.at("lowest_ask"), optional_copy(row, "highest_size"),
            optional_copy(row, "lowest_size"), std::nullopt};
  if (exchange == "kraken") {
    const Json& b = row.at("b");
    const Json& a = row.at("a");
    return {b.at(0), a.at(0), b.at(2), a.at(2), std::nullopt};
  }
  if (exchange == "bingx") {
    // A missing, empty or zero close time means the row carries no time at all.
    std::optional<std::int64_t> close;
    if (given(row, "closeTime"))
      if (std::int64_t t = millis(row.at("closeTime")); t != 0) close = t;
    return {row.at("bidPrice"), row.at("askPrice"), optional_copy(row, "bidVolume"), optional_copy(row, "askVolume"),
            close};
  }
  throw UserError("Неизвестная биржа.");
}

Json catalogs(std::string_view exchange, const Get& get) {
  if (exchange == "binance")
    return array_at(exchange, get("/api/v3/exchangeInfo", {{"showPermissionSets", "false"}}).at("symbols"), "symbols");
  if (exchange == "kucoin") return array_at(exchange, get("/api/v2/symbols", {}).at("data"), "data");
  if (exchange == "bitget") return array_at(exchange, get("/api/v2/spot/public/symbols", {}).at("data"), "data");
  if (exchange == "gate") return array_at(exchange, get("/api/v4/spot/currency_pairs", {}), "body");
  if (exchange == "kraken") return keyed_rows(exchange, get("/0/public/AssetPairs", {}), "native");
  if (exchange == "bingx")
    return array_at(exchange, get("/openApi/spot/v1/common/symbols", {}).at("data").at("symbols"), "data.symbols");
  throw UserError("Неизвестная биржа.");
}

TickerRows tickers(std::string_view exchange, const Get& get) {
  if (exchange == "binance") return {array_at(exchange, get("/api/v3/ticker/bookTicker", {}), "body"), std::nullopt};
  if (exchange == "kucoin") {
    Json body = get("/api/v1/market/allTickers", {});
    const Json& data = body.at("data");
    return {array_at(exchange, data.at("ticker"), "data.ticker"), millis(data.at("time"))};
  }
  if (exchange == "bitget")
    return {array_at(exchange, get("/api/v2/spot/market/tickers", {}).at("data"), "data"), std::nullopt};
  if (exchange == "gate") return {array_at(exchange, get("/api/v4/spot/tickers", {}), "body"), std::nullopt};
  if (exchange == "kraken") return {keyed_rows(exchange, get("/0/public/Ticker", {}), "symbol"), std::nullopt};
  if (exchange == "bingx")
    return {array_at(exchange, get("/openApi/spot/v1/ticker/24hr", {}).at("data"), "data"), std::nullopt};
  throw UserError("Неизвестная биржа.");
}

RawBook book(std::string_view exchange, const Get& get, const std::string& native) {
  if (exchange == "binance")
    return levels_of(exchange, get("/api/v3/depth", {{"symbol", native}, {"limit", "50"}}), std::nullopt);
  if (exchange == "kucoin") {
    Json body = get("/api/v1/market/orderbook/level2_100", {{"symbol", native}});
    const Json& data = body.at("data");
    // The venue only offers 20 or 100 levels; the rest of the system prices 50.
    return {first(array_at(exchange, data.at("asks"), "asks"), 50),
            first(array_at(exchange, data.at("bids"), "bids"), 50), optional_millis(data, "time")};
  }
  if (exchange == "bitget") {
    Json body = get("/api/v2/spot/market/orderbook", {{"symbol", native}, {"type", "step0"}, {"limit", "50"}});
    const Json& data = body.at("data");
    return levels_of(exchange, data, optional_millis(data, "ts"));
  }
  if (exchange == "gate") {
    Json body = get("/api/v4/spot/order_book", {{"currency_pair", native}, {"limit", "50"}});
    return levels_of(exchange, body, optional_millis(body, "current"));
  }
  if (exchange == "kraken") {
    Json body = get("/0/public/Depth", {{"pair", native}, {"count", "50"}});
    const Json& result = body.at("result");
    if (!result.is_object() || result.empty()) bad_shape(exchange, "result");
    return levels_of(exchange, result.begin().value(), std::nullopt);
  }
  if (exchange == "bingx") {
    Json body = get("/openApi/spot/v1/market/depth", {{"symbol", native}, {"limit", "50"}});
    const Json& data = body.at("data");
    auto time = optional_millis(data, "ts");
    if (!time) time = optional_millis(data, "timestamp");
    return levels_of(exchange, data, time);
  }
  throw UserError("Неизвестная биржа.");
}

std::string_view ticker_key(std::string_view exchange) { return exchange == "gate" ? "currency_pair" : "symbol"; }


}  // namespace qv::venues::extra_spot
