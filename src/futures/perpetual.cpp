#include "futures/perpetual.hpp"

#include <algorithm>
#include <regex>
#include <set>
#include <tuple>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/input.hpp"
#include "venues/bybit_market.hpp"
#include "venues/module.hpp"
#include "venues/public_spot.hpp"
#include "venues/registry.hpp"

namespace qv::futures {

namespace {

using venues::PerpetualSpec;
using venues::plain;
using venues::whole_time;

// One side: positive quantities only, in base coin, sorted by price.
std::vector<venues::Level> normalise_side(const Json& rows, const Decimal& multiplier, bool ascending) {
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
  std::vector<venues::Level> out;
  out.reserve(kept.size());
  for (Row& r : kept) out.push_back({std::move(r.price_text), std::move(r.qty_text)});
  return out;
}

Json side_json(const std::vector<venues::Level>& levels) {
  Json out = Json::array();
  for (const venues::Level& l : levels) out.push_back(Json::array({l.price, l.size}));
  return out;
}

}  // namespace

bool is_venue(std::string_view key) { return std::find(VENUES.begin(), VENUES.end(), key) != VENUES.end(); }

PerpetualBook PerpetualProvider::book(const std::string&) { throw std::logic_error("this provider has no book"); }

Json PerpetualBook::to_json() const {
  Json out{{"asks", side_json(asks)}, {"bids", side_json(bids)}};
  const Json fields = spec.to_json();
  for (const auto& [key, value] : fields.items()) out[key] = value;
  out["exchange"] = exchange;
  out["received"] = received;
  out["source_time"] = source_time ? Json(*source_time) : Json(nullptr);
  out["latency_ms"] = latency_ms;
  return out;
}

Json PerpetualQuote::to_json() const {
  auto optional = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json events = Json::array();
  for (const venues::FundingEvent& event : history) events.push_back(event.to_json());
  return Json{{"exchange", exchange},
              {"symbol", symbol},
              {"base", base},
              {"market", "linear-perpetual"},
              {"settle", "USDT"},
              {"bid", bid},
              {"ask", ask},
              {"mark", mark},
              {"index", optional(index)},
              {"time", time},
              {"received", received},
              {"funding_rate", funding_rate},
              {"next_funding", next_funding},
              {"funding_interval_hours", optional(funding_interval_hours)},
              {"funding_24h_pct", optional(funding_24h_pct)},
              {"funding_kind", FUNDING_KIND},
              {"history", std::move(events)},
              {"book", book ? book->to_json() : Json(nullptr)},
              {"contract_value", contract_value}};
}

std::optional<Decimal> funding_interval(const Json& history) {
  std::vector<venues::FundingEvent> events;
  for (const Json& entry : history) events.push_back({whole_time(entry.at("time")), ""});
  return venues::funding_interval(events);
}

Sides normalised_sides(const Json& asks, const Json& bids, const Decimal& multiplier) {
  Sides out{normalise_side(asks, multiplier, true), normalise_side(bids, multiplier, false)};
  if (Decimal(out.bids.front().price) > Decimal(out.asks.front().price)) throw UserError("Перекрещенный стакан.");
  return out;
}

Json normalise_levels(const Json& asks, const Json& bids, const Decimal& multiplier) {
  const Sides sides = normalised_sides(asks, bids, multiplier);
  return Json{{"asks", side_json(sides.asks)}, {"bids", side_json(sides.bids)}};
}

namespace {

const venues::PerpetualDialect& dialect_of(const std::string& exchange) {
  if (!is_venue(exchange)) throw UserError("Неизвестная биржа.");
  return *venues::venue_module(exchange).perpetual;
}

}  // namespace

Perpetual::Perpetual(std::string exchange, net::HttpGetter& http, Clock& clock)
    : exchange_(std::move(exchange)), dialect_(dialect_of(exchange_)), clock_(clock) {
  public_ = std::make_unique<venues::PublicSpot>(exchange_, http, clock_);
  public_->host = venues::endpoint(dialect_.host_key);
  if (dialect_.facts == nullptr) bybit_ = std::make_unique<venues::BybitMarket>(http, clock_, venues::endpoint("bybit"));
}

Perpetual::~Perpetual() = default;

std::optional<PerpetualSpec> Perpetual::spec(const std::string& symbol) const {
  std::lock_guard guard(specs_lock_);
  auto it = specs_.find(symbol);
  if (it == specs_.end()) return std::nullopt;
  return it->second;
}

Catalog Perpetual::instruments() {
  std::lock_guard guard(catalog_lock_);
  if (!catalog_.empty() && clock_.wall_ms() - catalog_time_ < CATALOG_TTL_MS) return catalog_;
  Catalog fresh = dialect_.catalog(public_->getter());
  catalog_ = std::move(fresh);
  catalog_time_ = clock_.wall_ms();
  return catalog_;
}

PerpetualSpec Perpetual::catalog_spec(const std::string& symbol) {
  Catalog catalog = instruments();
  auto it = catalog.find(symbol);
  if (it == catalog.end()) throw UserError("Активный линейный контракт USDT не найден.");
  return it->second;
}

Perpetual::RawBook Perpetual::request_book(const PerpetualSpec& spec) {
  RawBook out;
  const venues::SlotTimer timer(clock_);
  out.levels = dialect_.book(public_->getter(), spec);
  out.received = clock_.wall_ms();
  out.start = timer.start();  // the wait for the venue's pacing slot is not its latency
  return out;
}

PerpetualBook Perpetual::normalised_book(const PerpetualSpec& spec, const RawBook& raw) const {
  Sides sides = normalised_sides(raw.levels.asks, raw.levels.bids, Decimal(spec.contract_value));
  PerpetualBook book;
  book.asks = std::move(sides.asks);
  book.bids = std::move(sides.bids);
  book.spec = spec;
  book.exchange = exchange_;
  book.received = raw.received;
  book.source_time = raw.levels.time;
  book.latency_ms = raw.received - raw.start;
  return book;
}

PerpetualQuote Perpetual::fetch(const std::string& symbol) {
  static const std::regex kSymbol("[A-Z0-9]{2,25}USDT");
  if (!std::regex_match(symbol, kSymbol)) throw UserError("Нужен линейный контракт USDT.");

  PerpetualSpec spec;
  venues::PerpetualFacts facts;
  if (dialect_.facts == nullptr) {
    // The market client yields the contract and its funding together.
    std::tie(spec, facts) = venues::bybit_perpetual(symbol, bybit_->fetch(symbol));
  } else {
    spec = catalog_spec(symbol);
    facts = dialect_.facts(public_->getter(), spec);
  }

  const RawBook raw = request_book(spec);

  const Decimal bid_value = dec(facts.bid), ask_value = dec(facts.ask), mark_value = dec(facts.mark),
                rate_value = dec(facts.rate);
  const Decimal smallest = std::min({bid_value, ask_value, mark_value});
  const std::int64_t age = raw.received - facts.time;
  if (!(smallest > ZERO) || bid_value > ask_value || age < -5000 || age > 30'000)
    throw UserError("Котировка фьючерса устарела или некорректна.");

  PerpetualQuote quote;
  quote.book = normalised_book(spec, raw);
  quote.exchange = exchange_;
  quote.symbol = symbol;
  quote.base = symbol.substr(0, symbol.size() - 4);
  quote.bid = bid_value.str();
  quote.ask = ask_value.str();
  quote.mark = mark_value.str();
  quote.index = facts.index;
  quote.time = facts.time;
  quote.received = raw.received;
  quote.funding_rate = rate_value.str();
  quote.next_funding = facts.next_funding;
  if (facts.interval_hours) {
    quote.funding_interval_hours = facts.interval_hours->str();
    if (*facts.interval_hours > ZERO)
      quote.funding_24h_pct = (rate_value * Decimal(100) * Decimal(24) / *facts.interval_hours).str();
  }
  quote.history = std::move(facts.history);
  quote.contract_value = spec.contract_value;
  {
    std::lock_guard guard(specs_lock_);
    specs_[symbol] = std::move(spec);
  }
  return quote;
}

PerpetualBook Perpetual::book(const std::string& symbol) {
  const std::optional<PerpetualSpec> known = spec(symbol);
  if (!known) throw UserError("Сначала получите спецификацию контракта.");
  return normalised_book(*known, request_book(*known));
}

}  // namespace qv::futures
