// Binance: the V3 public spot API, and the USDT-margined perpetuals of its
// futures host (fapi).
#include <algorithm>
#include <cctype>
#include <map>

#include "core/errors.hpp"
#include "core/input.hpp"
#include "venues/module.hpp"
#include "venues/streams.hpp"

namespace qv::venues {

namespace {

constexpr std::string_view kName = "binance";

bool api_error(const Json& body) { return body.is_object() && body.contains("code"); }

// Spot rows, and perpetual rows prepared to look like spot rows.
std::optional<DecimalValues> row_values(const Json& row) {
  if (!is_text(row, "status", "TRADING") || !is_text(row, "quoteAsset", "USDT") ||
      !is_true(row, "isSpotTradingAllowed"))
    return std::nullopt;
  DecimalValues out{text(row, "baseAsset"), text(row, "symbol"), ZERO, ZERO, ZERO, {}, {}, {}};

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

// --- spot ---

Json catalogs(const Get& get) {
  return array_at(kName, get("/api/v3/exchangeInfo", {{"showPermissionSets", "false"}}).at("symbols"), "symbols");
}

std::optional<InstrumentValues> instrument(const Json& row) {
  auto v = row_values(row);
  if (!v) return std::nullopt;
  return v->values();
}

TickerRows tickers(const Get& get) { return {array_at(kName, get("/api/v3/ticker/bookTicker", {}), "body"), std::nullopt}; }

TickerValues ticker_values(const Json& row, std::optional<std::int64_t>) {
  return {row.at("bidPrice"), row.at("askPrice"), row.at("bidQty"), row.at("askQty"), std::nullopt};
}

// The same answer read without a tree (fast_tickers.hpp).
FastValues fast_values(const FastRow& row, std::optional<std::int64_t>) {
  return {row.at(0), row.at(1), row.at(2), row.at(3), std::nullopt};
}

constexpr FastTickerReader kFastTickers{
    "/api/v3/ticker/bookTicker", {}, {},
    {"symbol", {"bidPrice", "askPrice", "bidQty", "askQty"}, {}, {}, nullptr, {}, 0, nullptr},
    fast_values};

RawBook book(const Get& get, const std::string& native) {
  return levels_of(kName, get("/api/v3/depth", {{"symbol", native}, {"limit", "50"}}), std::nullopt);
}

// --- USDT-margined perpetuals ---

PerpetualCatalog perpetual_catalog(const Get& get) {
  PerpetualCatalog out;
  const Json answer = get("/fapi/v1/exchangeInfo", {});
  for (const Json& row : answer.at("symbols")) {
    if (row.value("status", "") != "TRADING" || row.value("contractType", "") != "PERPETUAL" ||
        row.value("marginAsset", "") != "USDT" || row.value("quoteAsset", "") != "USDT")
      continue;
    // The spot row rule, fitted to contract rows: they carry no spot flag, and
    // their MIN_NOTIONAL filter names its value `notional`.
    Json copy = row;
    copy["isSpotTradingAllowed"] = true;
    if (copy.contains("filters") && copy["filters"].is_array()) {
      for (Json& filter : copy["filters"]) {
        if (!filter.is_object() || filter.contains("minNotional")) continue;
        filter["minNotional"] = filter.contains("notional") ? filter["notional"] : Json("0");
      }
    }
    const std::optional<InstrumentValues> values = instrument(copy);
    if (!values) continue;
    auto optional_text = [](const Json& v) { return empty_value(&v) ? std::nullopt : std::optional(plain(v)); };
    PerpetualSpec spec;
    spec.symbol = values->native;
    spec.base = values->base;
    spec.native = values->native;
    spec.qty_step = plain(values->step);
    spec.min_qty = plain(values->min_qty);
    spec.min_notional = empty_value(&values->min_notional) ? std::string("0") : plain(values->min_notional);
    spec.max_qty = optional_text(values->max_qty);
    spec.has_max_notional = true;
    spec.max_notional = optional_text(values->max_notional);
    out[values->native] = std::move(spec);
  }
  return out;
}

PerpetualFacts perpetual_facts(const Get& get, const PerpetualSpec& spec) {
  const std::string& native = spec.native;
  PerpetualFacts out;
  const Json premium = get("/fapi/v1/premiumIndex", {{"symbol", native}});
  const Json ticker = get("/fapi/v1/ticker/bookTicker", {{"symbol", native}});
  const Json rates = get("/fapi/v1/fundingRate", {{"symbol", native}, {"limit", "3"}});
  for (const Json& row : rates) {
    const Json* kind = field(row, "rateType");
    if (kind != nullptr && *kind != "Regular") continue;
    out.history.push_back({whole_time(row.at("fundingTime")), plain(row.at("fundingRate"))});
  }
  out.interval_hours = funding_interval(out.history);
  out.mark = premium.at("markPrice");
  const Json* venue_index = field(premium, "indexPrice");
  if (!empty_value(venue_index)) out.index = number_text(*venue_index);
  out.rate = premium.at("lastFundingRate");
  out.next_funding = whole_time(premium.at("nextFundingTime"));
  out.time = whole_time(premium.at("time"));
  out.bid = ticker.at("bidPrice");
  out.ask = ticker.at("askPrice");
  return out;
}

RawBook perpetual_book(const Get& get, const PerpetualSpec& spec) {
  const Json answer = get("/fapi/v1/depth", {{"symbol", spec.native}, {"limit", "50"}});
  std::optional<std::int64_t> time = optional_whole_time(answer, "T");
  if (!time) time = optional_whole_time(answer, "E");
  return {answer.at("asks"), answer.at("bids"), time};
}

constexpr PerpetualDialect kPerpetual{"binance-futures", perpetual_catalog, perpetual_facts, perpetual_book};

}  // namespace

// --- public book stream ---
// Binance's partial book streams `<symbol>@depth20@100ms`: every message is a full top-20 book;
// spot and USD-M futures differ in host and field names.

namespace stream {
namespace {

std::string path(const StreamLeg& leg) {
  std::string name = leg.symbol;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return "/ws/" + name + "@depth20@100ms";
}

std::optional<std::string> subscription(const StreamLeg&) { return std::nullopt; }  // named in the path

const Json* field(const Json& body, const char* first, const char* second) {
  if (auto it = body.find(first); it != body.end()) return &*it;
  if (auto it = body.find(second); it != body.end()) return &*it;
  return nullptr;
}

StreamMessage read(const Json& packet, const StreamLeg& leg) {
  StreamMessage m;
  if (!packet.is_object()) return m;
  const auto data = packet.find("data");
  const Json& body = data != packet.end() && data->is_object() ? *data : packet;
  if (body.contains("result")) return m;  // the answer to the keep-alive
  if (const auto s = body.find("s"); s != body.end() && !(s->is_string() && s->get_ref<const std::string&>() == leg.symbol)) {
    throw UserError("Получен другой контракт.");
  }
  m.book = true;
  m.full = true;
  m.ordered = true;
  if (const Json* seq = field(body, "u", "lastUpdateId")) m.sequence = detail::stream_integer(*seq);
  if (const Json* time = field(body, "T", "E")) m.time = detail::stream_integer(*time);
  m.bids = field(body, "b", "bids");
  m.asks = field(body, "a", "asks");
  if (!m.bids || !m.asks) throw UserError("Некорректные уровни стакана.");
  return m;
}

}  // namespace
}  // namespace stream

namespace {

const StreamDialect kStream{"binance", "binance-stream", "binance-futures-stream", stream::path, stream::subscription,
                                     R"({"method":"LIST_SUBSCRIPTIONS","id":1})", false, stream::read};

}  // namespace

const VenueModule modules::binance{
    "binance",
    {"symbol", true, catalogs, instrument, tickers, ticker_values, book, &kFastTickers},
    api_error,
    std::chrono::milliseconds(60),
    &kPerpetual,
    &kStream,
};

}  // namespace qv::venues
