#include "futures/perpetual.hpp"

#include <algorithm>
#include <regex>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/input.hpp"
#include "venues/bybit_market.hpp"
#include "venues/extra_spot.hpp"
#include "venues/public_spot.hpp"
#include "venues/registry.hpp"

namespace qv::futures {

namespace detail {

std::string plain(const Json& value) { return dec(value).str(); }

std::int64_t int_time(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) throw std::out_of_range("time");
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    const std::size_t start = !s.empty() && s[0] == '-' ? 1 : 0;
    if (s.size() == start || s.size() - start > 18 ||
        !std::all_of(s.begin() + static_cast<std::ptrdiff_t>(start), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
      throw std::invalid_argument("time is not a whole number");
    return std::stoll(s);
  }
  throw std::invalid_argument("time is not a whole number");
}

}  // namespace detail

namespace {

using detail::int_time;
using detail::plain;
using Params = std::vector<std::pair<std::string, std::string>>;

constexpr std::int64_t kJitterMs = 2000;
constexpr std::int64_t kDayMs = 86'400'000;

std::string text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_float()) return shortest_double(value.get<double>());
  throw std::invalid_argument("not a text or number");
}

bool empty_value(const Json* value) {
  return value == nullptr || value->is_null() || (value->is_string() && value->get_ref<const std::string&>().empty());
}

const Json* field(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Json& first(const Json& answer) {
  const Json& data = answer.at("data");
  if (!data.is_array() || data.empty()) throw std::runtime_error("empty data list");
  return data.front();
}

Json spec_base(const std::string& symbol, const std::string& base, const std::string& native) {
  return Json{{"symbol", symbol}, {"base", base}, {"quote", "USDT"}, {"settle", "USDT"}, {"native", native}};
}

// One side: positive quantities only, in base coin, sorted by price.
Json normalise_side(const Json& rows, const Decimal& multiplier, bool ascending) {
  struct Row {
    Decimal price;
    std::string price_text;
    std::string qty_text;
  };
  std::vector<Row> kept;
  for (const Json& row : rows) {
    const Decimal qty = dec(row.at(1));
    if (!(qty > ZERO)) continue;
    const Decimal price = dec(row.at(0));
    kept.push_back(Row{price, price.str(), (qty * multiplier).str()});
  }
  if (kept.empty()) throw UserError("Некорректный стакан фьючерса.");
  for (const Row& r : kept)
    if (!(r.price > ZERO)) throw UserError("Некорректный стакан фьючерса.");
  std::stable_sort(kept.begin(), kept.end(),
                   [ascending](const Row& a, const Row& b) { return ascending ? a.price < b.price : a.price > b.price; });
  Json out = Json::array();
  for (const Row& r : kept) out.push_back(Json::array({r.price_text, r.qty_text}));
  return out;
}

std::optional<std::int64_t> optional_time(const Json& object, const char* key) {
  const Json* v = field(object, key);
  if (empty_value(v)) return std::nullopt;
  return int_time(*v);
}

}  // namespace

bool is_venue(std::string_view key) { return std::find(VENUES.begin(), VENUES.end(), key) != VENUES.end(); }

Json PerpetualProvider::book(const std::string&) { throw std::logic_error("this provider has no book"); }

std::optional<Decimal> funding_interval(const Json& history) {
  std::set<std::int64_t> distinct;
  for (const Json& entry : history) distinct.insert(int_time(entry.at("time")));
  if (distinct.size() < 3) return std::nullopt;
  const std::vector<std::int64_t> times(distinct.begin(), distinct.end());
  std::vector<std::int64_t> gaps;
  for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
  const auto [low, high] = std::minmax_element(gaps.begin(), gaps.end());
  if (*high - *low > kJitterMs || *low <= 0 || *low > kDayMs) return std::nullopt;
  const Decimal mean = Decimal(times.back() - times.front()) / Decimal(static_cast<std::int64_t>(gaps.size()));
  const std::int64_t minutes = (mean / Decimal(60'000)).to_integral(Rounding::HalfEven).to_int64();
  if (minutes <= 0) return std::nullopt;
  for (std::int64_t gap : gaps) {
    const std::int64_t off = gap - minutes * 60'000;
    if (off > kJitterMs || off < -kJitterMs) return std::nullopt;
  }
  return Decimal(minutes) / Decimal(60);
}

Json normalise_levels(const Json& asks, const Json& bids, const Decimal& multiplier) {
  Json a = normalise_side(asks, multiplier, true);
  Json b = normalise_side(bids, multiplier, false);
  if (Decimal(b.front().at(0).get<std::string>()) > Decimal(a.front().at(0).get<std::string>()))
    throw UserError("Перекрещенный стакан.");
  return Json{{"asks", std::move(a)}, {"bids", std::move(b)}};
}

Perpetual::Perpetual(std::string exchange, net::HttpGetter& http, Clock& clock)
    : exchange_(std::move(exchange)), clock_(clock) {
  if (!is_venue(exchange_)) throw UserError("Неизвестная биржа.");
  public_ = std::make_unique<venues::PublicSpot>(exchange_, http, clock_);
  if (exchange_ == "binance") public_->host = venues::endpoint("binance-futures");
  if (exchange_ == "bybit") bybit_ = std::make_unique<venues::BybitMarket>(http, clock_, venues::endpoint("bybit"));
}

Perpetual::~Perpetual() = default;

std::optional<Json> Perpetual::spec(const std::string& symbol) const {
  std::lock_guard guard(specs_lock_);
  auto it = specs_.find(symbol);
  if (it == specs_.end()) return std::nullopt;
  return it->second;
}

Catalog Perpetual::instruments() {
  std::lock_guard guard(catalog_lock_);
  if (!catalog_.empty() && clock_.wall_ms() - catalog_time_ < CATALOG_TTL_MS) return catalog_;
  Catalog fresh = load_catalog();
  catalog_ = std::move(fresh);
  catalog_time_ = clock_.wall_ms();
  return catalog_;
}

Catalog Perpetual::load_catalog() {
  if (exchange_ == "bybit") return bybit_catalog();
  if (exchange_ == "binance") return binance_catalog();
  return okx_catalog();
}

Catalog Perpetual::bybit_catalog() {
  Catalog out;
  std::string cursor;
  for (int page = 0; page < 10; ++page) {
    Params params{{"category", "linear"}, {"limit", "1000"}};
    if (!cursor.empty()) params.emplace_back("cursor", cursor);
    const Json answer = public_->_get("/v5/market/instruments-info", params);
    const Json& result = answer.at("result");
    for (const Json& row : result.at("list")) {
      if (row.value("settleCoin", "") != "USDT" || row.value("contractType", "") != "LinearPerpetual" ||
          row.value("status", "") != "Trading")
        continue;
      const std::string symbol = text_of(row.at("symbol"));
      const Json& lot = row.at("lotSizeFilter");
      Json spec = spec_base(symbol, text_of(row.at("baseCoin")), symbol);
      spec["qty_step"] = text_of(lot.at("qtyStep"));
      spec["min_qty"] = text_of(lot.at("minOrderQty"));
      const Json* min_value = field(lot, "minNotionalValue");
      spec["min_notional"] = empty_value(min_value) ? std::string("0") : text_of(*min_value);
      const Json* max_qty = field(lot, "maxMktOrderQty");
      spec["max_qty"] = empty_value(max_qty) ? Json(nullptr) : Json(text_of(*max_qty));
      spec["contract_value"] = "1";
      out[symbol] = std::move(spec);
    }
    const Json* next = field(result, "nextPageCursor");
    if (empty_value(next)) break;
    cursor = text_of(*next);
  }
  return out;
}

Catalog Perpetual::binance_catalog() {
  Catalog out;
  const Json answer = public_->_get("/fapi/v1/exchangeInfo");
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
    const std::optional<venues::InstrumentValues> values = venues::extra_spot::instrument("binance", copy);
    if (!values) continue;
    auto optional_text = [](const Json& v) { return empty_value(&v) ? Json(nullptr) : Json(plain(v)); };
    Json spec = spec_base(values->native, values->base, values->native);
    spec["qty_step"] = plain(values->step);
    spec["min_qty"] = plain(values->min_qty);
    spec["min_notional"] = empty_value(&values->min_notional) ? std::string("0") : plain(values->min_notional);
    spec["max_qty"] = optional_text(values->max_qty);
    spec["max_notional"] = optional_text(values->max_notional);
    spec["contract_value"] = "1";
    out[values->native] = std::move(spec);
  }
  return out;
}

Catalog Perpetual::okx_catalog() {
  Catalog out;
  const Json answer = public_->_get("/api/v5/public/instruments", {{"instType", "SWAP"}});
  for (const Json& row : answer.at("data")) {
    const Json* inst = field(row, "instId");
    const std::string native = empty_value(inst) ? std::string() : text_of(*inst);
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
    Json spec = spec_base(symbol, base, native);
    spec["qty_step"] = (dec(row.at("lotSz")) * multiplier).str();
    spec["min_qty"] = (dec(row.at("minSz")) * multiplier).str();
    spec["min_notional"] = "0";
    const Json* max_qty = field(row, "maxMktSz");
    spec["max_qty"] = empty_value(max_qty) ? Json(nullptr) : Json((dec(*max_qty) * multiplier).str());
    spec["contract_value"] = multiplier.str();
    out[symbol] = std::move(spec);
  }
  return out;
}

Json Perpetual::catalog_spec(const std::string& symbol) {
  Catalog catalog = instruments();
  auto it = catalog.find(symbol);
  if (it == catalog.end()) throw UserError("Активный линейный контракт USDT не найден.");
  return it->second;
}

Json Perpetual::request_book(const Json& spec, std::int64_t& start, std::int64_t& received, Json& raw_asks,
                             Json& raw_bids, std::optional<std::int64_t>& source_time) {
  const std::string native = spec.at("native").get<std::string>();
  start = clock_.wall_ms();
  Json answer;
  if (exchange_ == "bybit") {
    answer = public_->_get("/v5/market/orderbook", {{"category", "linear"}, {"symbol", native}, {"limit", "50"}});
    received = clock_.wall_ms();
    const Json& result = answer.at("result");
    raw_asks = result.at("a");
    raw_bids = result.at("b");
    source_time = optional_time(result, "ts");
  } else if (exchange_ == "binance") {
    answer = public_->_get("/fapi/v1/depth", {{"symbol", native}, {"limit", "50"}});
    received = clock_.wall_ms();
    raw_asks = answer.at("asks");
    raw_bids = answer.at("bids");
    source_time = optional_time(answer, "T");
    if (!source_time) source_time = optional_time(answer, "E");
  } else {
    answer = public_->_get("/api/v5/market/books", {{"instId", native}, {"sz", "50"}});
    received = clock_.wall_ms();
    const Json& row = first(answer);
    raw_asks = row.at("asks");
    raw_bids = row.at("bids");
    source_time = optional_time(row, "ts");
  }
  return answer;
}

Json Perpetual::normalised_book(const Json& spec, const Json& asks, const Json& bids, std::int64_t received,
                                std::optional<std::int64_t> source_time, std::int64_t start) const {
  const Decimal multiplier = exchange_ == "okx" ? Decimal(spec.at("contract_value").get<std::string>()) : ONE;
  Json levels = normalise_levels(asks, bids, multiplier);
  Json book{{"asks", std::move(levels["asks"])}, {"bids", std::move(levels["bids"])}};
  for (const auto& [key, value] : spec.items()) book[key] = value;
  book["exchange"] = exchange_;
  book["received"] = received;
  book["source_time"] = source_time ? Json(*source_time) : Json(nullptr);
  book["latency_ms"] = received - start;
  return book;
}

Json Perpetual::fetch(const std::string& symbol) {
  static const std::regex kSymbol("[A-Z0-9]{2,25}USDT");
  if (!std::regex_match(symbol, kSymbol)) throw UserError("Нужен линейный контракт USDT.");

  Json spec;
  Json bid, ask, mark, rate, index = nullptr;
  std::int64_t next_funding = 0, quote_time = 0;
  Json history = Json::array();
  std::optional<Decimal> interval;

  if (exchange_ == "bybit") {
    const Json quote = bybit_->fetch(symbol);
    const Json& limits = quote.at("instrument");
    spec = spec_base(symbol, symbol.substr(0, symbol.size() - 4), symbol);
    spec["qty_step"] = limits.at("qty_step");
    spec["min_qty"] = limits.at("min_qty");
    spec["min_notional"] = limits.at("min_notional");
    spec["max_qty"] = limits.at("max_market_qty");
    spec["contract_value"] = "1";
    interval = dec(limits.at("funding_interval_min")) / Decimal(60);
    mark = quote.at("mark");
    index = quote.contains("index") ? quote["index"] : Json(nullptr);
    bid = quote.at("bid");
    ask = quote.at("ask");
    rate = quote.at("funding_rate");
    next_funding = int_time(quote.at("next_funding"));
    quote_time = int_time(quote.at("time"));
    history = quote.at("funding_events");
  } else if (exchange_ == "binance") {
    spec = catalog_spec(symbol);
    const std::string native = spec.at("native").get<std::string>();
    const Json premium = public_->_get("/fapi/v1/premiumIndex", {{"symbol", native}});
    const Json ticker = public_->_get("/fapi/v1/ticker/bookTicker", {{"symbol", native}});
    const Json rates = public_->_get("/fapi/v1/fundingRate", {{"symbol", native}, {"limit", "3"}});
    for (const Json& row : rates) {
      const Json* kind = field(row, "rateType");
      if (kind != nullptr && *kind != "Regular") continue;
      history.push_back(Json{{"time", int_time(row.at("fundingTime"))}, {"rate", plain(row.at("fundingRate"))}});
    }
    interval = funding_interval(history);
    mark = premium.at("markPrice");
    const Json* venue_index = field(premium, "indexPrice");
    index = empty_value(venue_index) ? Json(nullptr) : Json(text_of(*venue_index));
    rate = premium.at("lastFundingRate");
    next_funding = int_time(premium.at("nextFundingTime"));
    quote_time = int_time(premium.at("time"));
    bid = ticker.at("bidPrice");
    ask = ticker.at("askPrice");
  } else {
    spec = catalog_spec(symbol);
    const std::string native = spec.at("native").get<std::string>();
    const Json ticker = public_->_get("/api/v5/market/ticker", {{"instId", native}});
    const Json& top = first(ticker);
    const Json funding = public_->_get("/api/v5/public/funding-rate", {{"instId", native}});
    const Json& current = first(funding);
    const Json past = public_->_get("/api/v5/public/funding-rate-history", {{"instId", native}, {"limit", "3"}});
    for (const Json& row : past.at("data")) {
      const Json* realized = field(row, "realizedRate");
      history.push_back(Json{{"time", int_time(row.at("fundingTime"))},
                             {"rate", plain(empty_value(realized) ? row.at("fundingRate") : *realized)}});
    }
    const std::int64_t funding_time = int_time(current.at("fundingTime"));
    const std::optional<std::int64_t> next_time = optional_time(current, "nextFundingTime");
    if (next_time && *next_time > funding_time)
      interval = Decimal(*next_time - funding_time) / Decimal(3'600'000);
    else
      interval = funding_interval(history);
    const Json marks = public_->_get("/api/v5/public/mark-price", {{"instType", "SWAP"}, {"instId", native}});
    mark = first(marks).at("markPx");
    bid = top.at("bidPx");
    ask = top.at("askPx");
    quote_time = int_time(top.at("ts"));
    rate = current.at("fundingRate");
    next_funding = funding_time;
  }

  std::int64_t start = 0, received = 0;
  Json raw_asks, raw_bids;
  std::optional<std::int64_t> source_time;
  request_book(spec, start, received, raw_asks, raw_bids, source_time);

  const Decimal bid_value = dec(bid), ask_value = dec(ask), mark_value = dec(mark), rate_value = dec(rate);
  const Decimal smallest = std::min({bid_value, ask_value, mark_value});
  const std::int64_t age = received - quote_time;
  if (!(smallest > ZERO) || bid_value > ask_value || age < -5000 || age > 30'000)
    throw UserError("Котировка фьючерса устарела или некорректна.");

  Json book = normalised_book(spec, raw_asks, raw_bids, received, source_time, start);

  Json hours = nullptr, per_day = nullptr;
  if (interval) {
    hours = interval->str();
    if (*interval > ZERO) per_day = (rate_value * Decimal(100) * Decimal(24) / *interval).str();
  }
  Json quote{{"exchange", exchange_},
             {"symbol", symbol},
             {"base", symbol.substr(0, symbol.size() - 4)},
             {"market", "linear-perpetual"},
             {"settle", "USDT"},
             {"bid", bid_value.str()},
             {"ask", ask_value.str()},
             {"mark", mark_value.str()},
             {"index", index},
             {"time", quote_time},
             {"received", received},
             {"funding_rate", rate_value.str()},
             {"next_funding", next_funding},
             {"funding_interval_hours", hours},
             {"funding_24h_pct", per_day},
             {"funding_kind", FUNDING_KIND},
             {"history", history},
             {"book", std::move(book)},
             {"contract_value", spec.at("contract_value")}};
  {
    std::lock_guard guard(specs_lock_);
    specs_[symbol] = std::move(spec);
  }
  return quote;
}

Json Perpetual::book(const std::string& symbol) {
  const std::optional<Json> known = spec(symbol);
  if (!known) throw UserError("Сначала получите спецификацию контракта.");
  std::int64_t start = 0, received = 0;
  Json raw_asks, raw_bids;
  std::optional<std::int64_t> source_time;
  request_book(*known, start, received, raw_asks, raw_bids, source_time);
  return normalised_book(*known, raw_asks, raw_bids, received, source_time, start);
}

}  // namespace qv::futures
