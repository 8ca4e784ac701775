// OKX: V5 public market data, spot (instType SPOT) and USDT linear swaps
// (instType SWAP, -USDT-SWAP ids, sizes in contracts) on one host.
#include "core/errors.hpp"
#include "core/input.hpp"
#include "venues/module.hpp"
#include "venues/streams.hpp"

namespace qv::venues {

namespace {

bool api_error(const Json& body) { return !(body.is_object() && body.contains("code") && body.at("code") == "0"); }

std::string text_at(const Json& row, const char* key) { return row.at(key).get<std::string>(); }

const Json& first(const Json& answer) {
  const Json& data = answer.at("data");
  if (!data.is_array() || data.empty()) throw std::runtime_error("empty data list");
  return data.front();
}

// --- spot ---

Json catalogs(const Get& get) { return get("/api/v5/public/instruments", {{"instType", "SPOT"}}).at("data"); }

std::optional<InstrumentValues> instrument(const Json& row) {
  if (row.at("state") != "live" || row.at("quoteCcy") != "USDT" || row.at("instType") != "SPOT") return std::nullopt;
  InstrumentValues v;
  v.base = text_at(row, "baseCcy");
  v.native = text_at(row, "instId");
  v.step = row.at("lotSz");
  v.min_qty = row.at("minSz");
  v.min_notional = "0";
  return v;
}

TickerRows tickers(const Get& get) {
  TickerRows out;
  out.rows = get("/api/v5/market/tickers", {{"instType", "SPOT"}}).at("data");
  return out;
}

TickerValues ticker_values(const Json& row, std::optional<std::int64_t>) {
  return {row.at("bidPx"), row.at("askPx"), row.at("bidSz"), row.at("askSz"), integer_time(row.at("ts"))};
}

// The same answer read without a tree (fast_tickers.hpp).
FastValues fast_values(const FastRow& row, std::optional<std::int64_t>) {
  return {row.at(0), row.at(1), row.at(2), row.at(3), integer_time(row.at(4))};
}

bool fast_envelope(const JsonToken& code) { return code.is_plain_string() && code.text == "0"; }

constexpr FastTickerReader kFastTickers{
    "/api/v5/market/tickers", "instType", "SPOT",
    {"instId", {"bidPx", "askPx", "bidSz", "askSz", "ts"}, {"data"}, "code", fast_envelope, {}, 0, nullptr},
    fast_values};

RawBook book(const Get& get, const std::string& native) {
  const Json body = get("/api/v5/market/books", {{"instId", native}, {"sz", "50"}});
  const Json& b = body.at("data").at(0);
  return {b.at("asks"), b.at("bids"), integer_time(b.at("ts"))};
}

// --- USDT linear swaps ---

PerpetualCatalog perpetual_catalog(const Get& get) {
  PerpetualCatalog out;
  const Json answer = get("/api/v5/public/instruments", {{"instType", "SWAP"}});
  for (const Json& row : answer.at("data")) {
    const Json* inst = field(row, "instId");
    const std::string native = empty_value(inst) ? std::string() : number_text(*inst);
    std::string symbol = native;
    if (auto at = symbol.find("-USDT-SWAP"); at != std::string::npos) symbol.replace(at, 10, "USDT");
    if (row.value("settleCcy", "") != "USDT" || row.value("ctType", "") != "linear" || row.value("state", "") != "live")
      continue;
    if (symbol.size() < 4) continue;
    const std::string base = symbol.substr(0, symbol.size() - 4);
    if (row.value("ctValCcy", "") != base) continue;
    const Decimal value = bounded(row.at("ctVal"), "1e-18", "1e9", "Размер контракта");
    const Json* mult_field = field(row, "ctMult");
    const Decimal mult =
        bounded(empty_value(mult_field) ? Json("1") : *mult_field, "1e-18", "1e9", "Множитель контракта");
    const Decimal multiplier = value * mult;
    PerpetualSpec spec;
    spec.symbol = symbol;
    spec.base = base;
    spec.native = native;
    spec.qty_step = (dec(row.at("lotSz")) * multiplier).str();
    spec.min_qty = (dec(row.at("minSz")) * multiplier).str();
    spec.min_notional = "0";
    const Json* max_qty = field(row, "maxMktSz");
    if (!empty_value(max_qty)) spec.max_qty = (dec(*max_qty) * multiplier).str();
    spec.contract_value = multiplier.str();
    out[symbol] = std::move(spec);
  }
  return out;
}

PerpetualFacts perpetual_facts(const Get& get, const PerpetualSpec& spec) {
  const std::string& native = spec.native;
  PerpetualFacts out;
  const Json ticker = get("/api/v5/market/ticker", {{"instId", native}});
  const Json& top = first(ticker);
  const Json funding = get("/api/v5/public/funding-rate", {{"instId", native}});
  const Json& current = first(funding);
  const Json past = get("/api/v5/public/funding-rate-history", {{"instId", native}, {"limit", "3"}});
  for (const Json& row : past.at("data")) {
    const Json* realized = field(row, "realizedRate");
    out.history.push_back({whole_time(row.at("fundingTime")), plain(empty_value(realized) ? row.at("fundingRate") : *realized)});
  }
  const std::int64_t funding_time = whole_time(current.at("fundingTime"));
  const std::optional<std::int64_t> next_time = optional_whole_time(current, "nextFundingTime");
  if (next_time && *next_time > funding_time)
    out.interval_hours = Decimal(*next_time - funding_time) / Decimal(3'600'000);
  else
    out.interval_hours = funding_interval(out.history);
  const Json marks = get("/api/v5/public/mark-price", {{"instType", "SWAP"}, {"instId", native}});
  out.mark = first(marks).at("markPx");
  out.bid = top.at("bidPx");
  out.ask = top.at("askPx");
  out.time = whole_time(top.at("ts"));
  out.rate = current.at("fundingRate");
  out.next_funding = funding_time;
  return out;
}

RawBook perpetual_book(const Get& get, const PerpetualSpec& spec) {
  const Json answer = get("/api/v5/market/books", {{"instId", spec.native}, {"sz", "50"}});
  const Json& row = first(answer);
  return {row.at("asks"), row.at("bids"), optional_whole_time(row, "ts")};
}

constexpr PerpetualDialect kPerpetual{"okx", perpetual_catalog, perpetual_facts, perpetual_book};

}  // namespace

// --- public book stream ---
// OKX's public `books5` channel: every message is a full five-level book; perpetual sizes count
// contracts.

namespace stream {
namespace {

std::string path(const StreamLeg&) { return "/ws/v5/public"; }

std::optional<std::string> subscription(const StreamLeg& leg) {
  return write_packed(
      Json{{"op", "subscribe"}, {"args", Json::array({Json{{"channel", "books5"}, {"instId", leg.native}}})}});
}

bool text_is(const Json& object, const char* key, std::string_view expected) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

StreamMessage read(const Json& packet, const StreamLeg& leg) {
  StreamMessage m;
  if (!packet.is_object()) return m;
  if (text_is(packet, "event", "error")) throw UserError("Биржа отклонила потоковую подписку.");
  const auto data = packet.find("data");
  if (packet.contains("event") || data == packet.end() || !data->is_array() || data->empty()) return m;
  const auto arg = packet.find("arg");
  if (arg == packet.end() || !arg->is_object() || !text_is(*arg, "channel", "books5")) return m;
  if (!text_is(*arg, "instId", leg.native)) throw UserError("Получен другой инструмент.");
  const Json& first = data->front();
  m.book = true;
  m.full = true;
  m.ordered = true;
  m.time = detail::stream_integer(first.at("ts"));
  const auto seq = first.find("seqId");
  m.sequence = seq != first.end() ? detail::stream_integer(*seq) : *m.time;
  m.bids = &first.at("bids");
  m.asks = &first.at("asks");
  return m;
}

}  // namespace
}  // namespace stream

namespace {

const StreamDialect kStream{"okx", "okx-stream", "okx-stream", stream::path, stream::subscription, "ping", true, stream::read};

}  // namespace

const VenueModule modules::okx{
    "okx",
    {"instId", false, catalogs, instrument, tickers, ticker_values, book, &kFastTickers},
    api_error,
    std::chrono::milliseconds(60),
    &kPerpetual,
    &kStream,
};

}  // namespace qv::venues
