// Bybit: V5 public market data, spot (category=spot) and USDT linear
// perpetuals (category=linear) on one host.
#include "core/errors.hpp"
#include "core/input.hpp"
#include "venues/bybit_market.hpp"
#include "venues/module.hpp"
#include "venues/streams.hpp"

namespace qv::venues {

namespace {

bool is_number_zero(const Json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>() == 0;
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() == 0;
  if (v.is_number_float()) return v.get<double>() == 0.0;
  return false;
}

bool api_error(const Json& body) {
  return !(body.is_object() && body.contains("retCode") && is_number_zero(body.at("retCode")));
}

std::string text_at(const Json& row, const char* key) { return row.at(key).get<std::string>(); }

// --- spot ---

Json catalogs(const Get& get) { return get("/v5/market/instruments-info", {{"category", "spot"}}).at("result").at("list"); }

std::optional<InstrumentValues> instrument(const Json& row) {
  if (row.at("status") != "Trading" || row.at("quoteCoin") != "USDT") return std::nullopt;
  const Json& lot = row.at("lotSizeFilter");
  InstrumentValues v;
  v.base = text_at(row, "baseCoin");
  v.native = text_at(row, "symbol");
  v.step = lot.at("basePrecision");
  v.min_qty = lot.at("minOrderQty");
  v.min_notional = given_or_null(lot, "minOrderAmt");
  v.max_qty = given_or_null(lot, "maxMarketOrderQty");
  if (v.max_qty.is_null()) v.max_qty = given_or_null(lot, "maxOrderQty");
  return v;
}

TickerRows tickers(const Get& get) {
  const Json body = get("/v5/market/tickers", {{"category", "spot"}});
  TickerRows out;
  out.rows = body.at("result").at("list");
  out.response_time = integer_time(body.at("time"));
  return out;
}

TickerValues ticker_values(const Json& row, std::optional<std::int64_t> response_time) {
  return {row.at("bid1Price"), row.at("ask1Price"), row.at("bid1Size"), row.at("ask1Size"), response_time};
}

// The same answer read without a tree (fast_tickers.hpp).
FastValues fast_values(const FastRow& row, std::optional<std::int64_t> response_time) {
  return {row.at(0), row.at(1), row.at(2), row.at(3), response_time};
}

bool fast_envelope(const JsonToken& code) { return code.kind == JsonToken::Kind::Number && code.text == "0"; }
std::optional<std::int64_t> fast_time(const Json& v) { return integer_time(v); }

constexpr FastTickerReader kFastTickers{
    "/v5/market/tickers", "category", "spot",
    {"symbol", {"bid1Price", "ask1Price", "bid1Size", "ask1Size"}, {"result", "list"}, "retCode", fast_envelope, "time", 0,
     fast_time},
    fast_values};

RawBook book(const Get& get, const std::string& native) {
  const Json body = get("/v5/market/orderbook", {{"category", "spot"}, {"symbol", native}, {"limit", "50"}});
  const Json& r = body.at("result");
  if (r.at("s") != native) throw UserError("Получен стакан другого инструмента.");
  return {r.at("a"), r.at("b"), integer_time(r.at("ts"))};
}

// --- USDT linear perpetuals ---

PerpetualCatalog perpetual_catalog(const Get& get) {
  PerpetualCatalog out;
  std::string cursor;
  for (int page = 0; page < 10; ++page) {
    Params params{{"category", "linear"}, {"limit", "1000"}};
    if (!cursor.empty()) params.emplace_back("cursor", cursor);
    const Json answer = get("/v5/market/instruments-info", params);
    const Json& result = answer.at("result");
    for (const Json& row : result.at("list")) {
      if (row.value("settleCoin", "") != "USDT" || row.value("contractType", "") != "LinearPerpetual" ||
          row.value("status", "") != "Trading")
        continue;
      PerpetualSpec spec;
      spec.symbol = number_text(row.at("symbol"));
      spec.base = number_text(row.at("baseCoin"));
      spec.native = spec.symbol;
      const Json& lot = row.at("lotSizeFilter");
      spec.qty_step = number_text(lot.at("qtyStep"));
      spec.min_qty = number_text(lot.at("minOrderQty"));
      const Json* min_value = field(lot, "minNotionalValue");
      spec.min_notional = empty_value(min_value) ? std::string("0") : number_text(*min_value);
      const Json* max_qty = field(lot, "maxMktOrderQty");
      if (!empty_value(max_qty)) spec.max_qty = number_text(*max_qty);
      const std::string symbol = spec.symbol;
      out[symbol] = std::move(spec);
    }
    const Json* next = field(result, "nextPageCursor");
    if (empty_value(next)) break;
    cursor = number_text(*next);
  }
  return out;
}

RawBook perpetual_book(const Get& get, const PerpetualSpec& spec) {
  const Json answer = get("/v5/market/orderbook", {{"category", "linear"}, {"symbol", spec.native}, {"limit", "50"}});
  const Json& result = answer.at("result");
  if (result.at("s") != spec.native) throw UserError("Получен стакан другого инструмента.");
  return {result.at("a"), result.at("b"), optional_whole_time(result, "ts")};
}

}  // namespace

std::pair<PerpetualSpec, PerpetualFacts> bybit_perpetual(const std::string& symbol, const Json& quote) {
  PerpetualSpec spec;
  PerpetualFacts facts;
  const Json& limits = quote.at("instrument");
  spec.symbol = symbol;
  spec.base = symbol.substr(0, symbol.size() - 4);
  spec.native = symbol;
  spec.qty_step = number_text(limits.at("qty_step"));
  spec.min_qty = number_text(limits.at("min_qty"));
  spec.min_notional = number_text(limits.at("min_notional"));
  const Json& max_qty = limits.at("max_market_qty");
  if (!max_qty.is_null()) spec.max_qty = number_text(max_qty);
  facts.interval_hours = dec(limits.at("funding_interval_min")) / Decimal(60);
  facts.mark = quote.at("mark");
  if (quote.contains("index") && !quote.at("index").is_null()) facts.index = number_text(quote.at("index"));
  facts.bid = quote.at("bid");
  facts.ask = quote.at("ask");
  facts.rate = quote.at("funding_rate");
  facts.next_funding = whole_time(quote.at("next_funding"));
  facts.time = whole_time(quote.at("time"));
  for (const Json& event : quote.at("funding_events"))
    facts.history.push_back({whole_time(event.at("time")), event.at("rate").get<std::string>()});
  return {std::move(spec), std::move(facts)};
}

namespace {

constexpr PerpetualDialect kPerpetual{"bybit", perpetual_catalog, nullptr, perpetual_book};

}  // namespace

// --- public book stream ---
// Bybit's public `orderbook.50` stream: one snapshot, then deltas numbered by `u`.

namespace stream {
namespace {

std::string path(const StreamLeg& leg) { return std::string("/v5/public/") + (leg.spot ? "spot" : "linear"); }

std::optional<std::string> subscription(const StreamLeg& leg) {
  return write_packed(Json{{"op", "subscribe"}, {"args", Json::array({"orderbook.50." + leg.symbol})}});
}

StreamMessage read(const Json& packet, const StreamLeg& leg) {
  StreamMessage m;
  if (!packet.is_object()) return m;
  const auto topic = packet.find("topic");
  if (topic == packet.end() || !topic->is_string() || !topic->get_ref<const std::string&>().starts_with("orderbook.")) {
    return m;
  }
  const Json& data = packet.at("data");
  const auto s = data.find("s");
  if (s == data.end() || !s->is_string() || s->get_ref<const std::string&>() != leg.symbol) {
    throw UserError("Получен другой контракт.");
  }
  m.book = true;
  const auto type = packet.find("type");
  m.full = type != packet.end() && type->is_string() && type->get_ref<const std::string&>() == "snapshot";
  m.ordered = false;
  m.sequence = detail::stream_integer(data.at("u"));
  m.time = detail::stream_integer(packet.at("ts"));
  m.bids = &data.at("b");
  m.asks = &data.at("a");
  return m;
}

}  // namespace
}  // namespace stream

namespace {

const StreamDialect kStream{"bybit", "bybit-stream", "bybit-stream", stream::path, stream::subscription,
                                     R"({"op":"ping"})", false, stream::read};

}  // namespace

const VenueModule modules::bybit{
    "bybit",
    {"symbol", false, catalogs, instrument, tickers, ticker_values, book, &kFastTickers},
    api_error,
    std::chrono::milliseconds(60),
    &kPerpetual,
    &kStream,
};

}  // namespace qv::venues
