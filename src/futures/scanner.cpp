#include "futures/scanner.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <utility>

#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/input.hpp"
#include "net/http_get.hpp"
#include "spot/pricing.hpp"
#include "spot/public_provider.hpp"
#include "venues/module.hpp"
#include "venues/public_spot.hpp"
#include "venues/registry.hpp"

namespace qv::futures {

namespace {

constexpr const char* kQuoteFailure = "Публичные данные фьючерса недоступны.";
constexpr const char* kBookFailure = "Стакан недоступен.";
constexpr std::int64_t kQuoteStaleMs = 30'000;
constexpr std::int64_t kRouteStaleMs = 5'000;

const std::set<std::string> kSettingKeys{"budget", "fee_bps", "symbols", "exchanges", "spot_fee_bps"};

// Failure text of one venue request: the user's message, or the generic one.
template <class F>
std::optional<std::string> attempt(F&& f, const char* generic) {
  try {
    f();
    return std::nullopt;
  } catch (const UserError& e) {
    return std::string(e.what());
  } catch (const std::exception&) {
    return std::string(generic);
  } catch (...) {
    return std::string(generic);
  }
}

// Venues that ran into a request limit during one scan: their later requests
// of that scan fail at once instead of holding a worker each.
class SlowVenues {
 public:
  explicit SlowVenues(std::chrono::milliseconds request_wait) : request_wait_(request_wait) {}

  template <class F>
  std::optional<std::string> attempt(const std::string& venue, std::chrono::steady_clock::time_point phase_limit,
                                     F&& f, const char* generic) {
    {
      std::lock_guard guard(m_);
      if (slow_.count(venue)) return message();
    }
    net::RequestDeadline limit(std::min(std::chrono::steady_clock::now() + request_wait_, phase_limit));
    auto failure = ::qv::futures::attempt(std::forward<F>(f), generic);
    if (failure && net::RequestDeadline::passed()) {
      std::lock_guard guard(m_);
      slow_.insert(venue);
      return message();
    }
    return failure;
  }

  std::string message() const {
    return "Биржа не ответила за " + std::to_string(request_wait_.count() / 1000) +
           " с: в этом сканировании она пропущена.";
  }

 private:
  std::chrono::milliseconds request_wait_;
  std::mutex m_;
  std::set<std::string> slow_;
};

bool valid_choice(const Json& value, const std::vector<std::string>& options) {
  if (!value.is_array() || value.empty() || value.size() > options.size()) return false;
  std::set<std::string> seen;
  for (const Json& item : value) {
    if (!item.is_string()) return false;
    const std::string& text = item.get_ref<const std::string&>();
    if (std::find(options.begin(), options.end(), text) == options.end() || !seen.insert(text).second) return false;
  }
  return true;
}

// The spot leg of a spot-futures route trades on the perpetual's own venue:
// its hints are that venue's word on the coin (unknown without a list).
void add_hints(std::vector<Route>& routes, const std::vector<PerpetualQuote>& quotes,
               const std::vector<std::string>& venues,
               const std::vector<std::shared_ptr<const venues::CoinNetworks>>& coin_lists) {
  for (Route& route : routes) {
    if (route.kind != "spot-futures") continue;
    const venues::CoinNetworks* coins = nullptr;
    for (std::size_t i = 0; i < venues.size(); ++i)
      if (venues[i] == route.sell) coins = coin_lists[i].get();
    std::string base = route.symbol.substr(0, route.symbol.size() - std::min<std::size_t>(4, route.symbol.size()));
    for (const PerpetualQuote& quote : quotes)
      if (quote.exchange == route.sell && quote.symbol == route.symbol) base = quote.base;
    const venues::Venue* venue = venues::find_venue(route.sell);
    route.hints = spot::one_venue_hints(base, coins, venue ? venue->name : std::string_view(route.sell));
  }
}

}  // namespace

spot::Book spot_book(const PerpetualBook& book) {
  auto levels = [](const std::vector<venues::Level>& side) {
    std::vector<spot::Level> out;
    out.reserve(side.size());
    for (const venues::Level& l : side) out.push_back({Decimal(l.price), Decimal(l.size)});
    return out;
  };
  auto optional = [](const std::optional<std::string>& v) -> std::optional<Decimal> {
    if (!v) return std::nullopt;
    return Decimal(*v);
  };
  spot::Book b;
  b.exchange = book.exchange;
  b.symbol = book.spec.symbol;
  b.base = book.spec.base;
  b.asks = levels(book.asks);
  b.bids = levels(book.bids);
  b.qty_step = Decimal(book.spec.qty_step);
  b.min_qty = Decimal(book.spec.min_qty);
  b.min_notional = Decimal(book.spec.min_notional);
  b.max_qty = optional(book.spec.max_qty);
  b.max_notional = optional(book.spec.max_notional);
  b.received = book.received;
  b.source_time = book.source_time;
  b.latency_ms = book.latency_ms;
  return b;
}

Json Route::to_json() const {
  Json out{{"kind", kind},   {"symbol", symbol},
           {"buy", buy},     {"sell", sell},
           {"checked_at", checked_at}, {"depth", depth ? depth->to_json() : Json(nullptr)},
           {"error", error}};
  if (roundtrip_fees_estimate) out["roundtrip_fees_estimate"] = *roundtrip_fees_estimate;
  return out;
}

spot::Providers futures_spot_providers(net::HttpGetter& http, Clock& clock) {
  spot::Providers out;
  for (auto key : VENUES)
    out[std::string(key)] = std::make_shared<spot::PublicSpotProvider>(
        std::make_shared<venues::PublicSpot>(std::string(key), http, clock));
  return out;
}

namespace {

Providers perpetual_providers(net::HttpGetter& http, Clock& clock) {
  Providers out;
  for (auto key : VENUES) out[std::string(key)] = std::make_shared<Perpetual>(std::string(key), http, clock);
  return out;
}

}  // namespace

FuturesScanner::FuturesScanner(net::HttpGetter& http, Clock& clock)
    : FuturesScanner(perpetual_providers(http, clock), futures_spot_providers(http, clock), clock) {}

FuturesScanner::FuturesScanner(Providers providers, spot::Providers spots, Clock& clock)
    : clock_(clock), providers_(std::move(providers)), spots_(std::move(spots)), config_(default_config()) {}

Json FuturesScanner::default_config() {
  Json exchanges = Json::array();
  for (auto key : VENUES) exchanges.push_back(std::string(key));
  return Json{{"exchanges", std::move(exchanges)},
              {"symbols", Json::array({"BTCUSDT"})},
              {"budget", "1000"},
              {"fee_bps", "6"},
              {"spot_fee_bps", "10"}};
}

void FuturesScanner::set_allowed_symbols(std::optional<std::vector<std::string>> symbols) {
  RecursiveMutexLock guard(lock_);
  allowed_symbols_ = std::move(symbols);
}

std::optional<std::vector<std::string>> FuturesScanner::allowed_symbols() const {
  RecursiveMutexLock guard(lock_);
  return allowed_symbols_;
}

std::vector<std::string> FuturesScanner::allowed() const {
  RecursiveMutexLock guard(lock_);
  if (allowed_symbols_) return *allowed_symbols_;
  return {SYMBOLS.begin(), SYMBOLS.end()};
}

Json FuturesScanner::validated(const Json& raw) const {
  if (!raw.is_object()) throw UserError("Неизвестные параметры сканера фьючерсов.");
  for (const auto& [key, value] : raw.items())
    if (!kSettingKeys.contains(key)) throw UserError("Неизвестные параметры сканера фьючерсов.");
  Json config;
  {
    RecursiveMutexLock guard(lock_);
    config = config_;
  }
  for (const auto& [key, value] : raw.items()) config[key] = value;
  if (!valid_choice(config.at("exchanges"), {VENUES.begin(), VENUES.end()}) ||
      !valid_choice(config.at("symbols"), allowed()))
    throw UserError("Проверьте выбранные биржи и пары.");
  const Decimal budget = bounded(config.at("budget"), 10, 100000, "budget");
  const Decimal fee = bounded(config.at("fee_bps"), 0, 100, "fee_bps");
  const Decimal spot_fee = bounded(config.at("spot_fee_bps"), 0, 100, "spot_fee_bps");
  return Json{{"exchanges", config.at("exchanges")},
              {"symbols", config.at("symbols")},
              {"budget", budget.str()},
              {"fee_bps", fee.str()},
              {"spot_fee_bps", spot_fee.str()}};
}

Json FuturesScanner::scan(const Json& raw) {
  const Json config = validated(raw);
  JobLock::Guard job = job_.acquire_or_throw("Дождитесь завершения сканирования фьючерсов.");
  {
    RecursiveMutexLock guard(lock_);
    scanning_ = true;
    config_ = config;
    Json venues = Json::object();
    for (const Json& v : config.at("exchanges")) venues[v.get<std::string>()] = "pending";
    progress_ = Json{{"started", clock_.wall_ms()}, {"venues", std::move(venues)}};
  }
  {
    // Runs when the scan ends, however it ends: the flag drops, then the job is released.
    struct Done {
      FuturesScanner& self;
      ~Done() {
        RecursiveMutexLock guard(self.lock_);
        self.scanning_ = false;
        self.progress_.reset();
      }
    } done{*this};
    run(config);
  }
  job.release();
  return snapshot();
}

void FuturesScanner::run(const Json& config) {
  std::vector<std::string> venues, symbols;
  for (const Json& v : config.at("exchanges")) venues.push_back(v.get<std::string>());
  for (const Json& s : config.at("symbols")) symbols.push_back(s.get<std::string>());
  auto spot_of = [this](const std::string& venue) -> std::shared_ptr<spot::SpotProvider> {
    auto it = spots_.find(venue);
    return it == spots_.end() ? nullptr : it->second;
  };

  // A slow venue fails its own requests in time; the others are judged while fresh.
  SlowVenues slow(request_wait_);
  auto phase_limit = [this] { return std::chrono::steady_clock::now() + phase_wait_; };

  // Warm the spot catalogues in parallel so the book phase does not load them one by one.
  const auto catalog_limit = phase_limit();
  std::vector<std::shared_ptr<const venues::CoinNetworks>> coin_lists(venues.size());
  WorkerPool(3).run_all(venues.size(), [&](std::size_t i) {
    if (auto adapter = spot_of(venues[i])) {
      slow.attempt(venues[i], catalog_limit, [&] { adapter->instruments(); }, kBookFailure);
      // Read once per scan beside the catalogue (and cached like it); no list leaves the hints unknown.
      slow.attempt(venues[i], catalog_limit, [&] { coin_lists[i] = adapter->coins(); }, kBookFailure);
    }
  });

  // Quotes, in completion order.
  struct Request {
    std::string venue, symbol;
  };
  std::vector<Request> wanted;
  for (const std::string& symbol : symbols)
    for (const std::string& venue : venues) wanted.push_back({venue, symbol});
  std::mutex collect;
  std::vector<PerpetualQuote> quotes;
  std::vector<std::pair<std::string, std::string>> errors;
  // A venue has answered once all its quotes have; it failed when none came.
  std::map<std::string, std::pair<std::size_t, bool>> unanswered;  // venue -> (left, any quote)
  for (const Request& r : wanted) ++unanswered[r.venue].first;
  const auto quote_limit = phase_limit();
  WorkerPool(3).run_all(wanted.size(), [&](std::size_t i) {
    const Request& r = wanted[i];
    PerpetualQuote quote;
    auto failure = slow.attempt(
        r.venue, quote_limit,
        [&] {
          auto it = providers_.find(r.venue);
          if (it == providers_.end() || !it->second) throw std::runtime_error("no provider");
          quote = it->second->fetch(r.symbol);
        },
        kQuoteFailure);
    std::optional<bool> answered;
    {
      std::lock_guard guard(collect);
      if (failure)
        errors.emplace_back(r.venue + ":" + r.symbol, *failure);
      else
        quotes.push_back(std::move(quote));
      auto& [left, any] = unanswered[r.venue];
      any = any || !failure;
      if (--left == 0) answered = any;
    }
    if (answered) {
      RecursiveMutexLock guard(lock_);
      if (progress_) (*progress_)["venues"][r.venue] = *answered ? "done" : "failed";
    }
  });

  // Routes, in their listed order: every ordered pair of two venues' perpetual
  // books of one symbol, then each venue's spot book against its perpetual one.
  struct Leg {
    std::size_t quote;
    bool futures;
    bool operator==(const Leg&) const = default;
  };
  struct Plan {
    const char* kind;
    Leg buy, sell;
  };
  std::vector<Plan> plans;
  for (std::size_t i = 0; i < quotes.size(); ++i)
    for (std::size_t j = 0; j < quotes.size(); ++j)
      if (i != j && quotes[i].symbol == quotes[j].symbol && quotes[i].exchange != quotes[j].exchange)
        plans.push_back({"futures-futures", {i, true}, {j, true}});
  for (std::size_t i = 0; i < quotes.size(); ++i) plans.push_back({"spot-futures", {i, false}, {i, true}});

  const spot::PricingModel base{dec(config.at("budget")), {}, ZERO, ZERO};
  const Decimal fee = dec(config.at("fee_bps"));
  const Decimal spot_fee = dec(config.at("spot_fee_bps"));
  auto price = [&](const char* kind, const spot::Book& buy, const spot::Book& sell, const Decimal& buy_fee) {
    spot::PricingModel model = base;
    model.fees_bps[buy.exchange] = buy_fee;
    model.fees_bps[sell.exchange] = fee;
    Route route{kind, buy.symbol, buy.exchange, sell.exchange, clock_.wall_ms(), std::nullopt, "", std::nullopt};
    try {
      route.depth = spot::price_depth(buy, sell, model, clock_);
      route.roundtrip_fees_estimate = (Decimal(2) * route.depth->fees).str();
    } catch (const UserError& e) {
      route.error = e.what();
    }
    return route;
  };

  // Books: a fresh perpetual and spot book per quote; a provider without books
  // of its own keeps the one its quote brought.
  std::vector<bool> fresh(quotes.size());
  for (std::size_t q = 0; q < quotes.size(); ++q) {
    auto it = providers_.find(quotes[q].exchange);
    fresh[q] = it != providers_.end() && it->second && it->second->has_book();
    if (fresh[q]) quotes[q].book.reset();
  }
  const auto book_limit = phase_limit();
  auto fetch = [&](const Leg& leg) -> std::optional<spot::Book> {
    PerpetualQuote& quote = quotes[leg.quote];
    if (leg.futures && !fresh[leg.quote]) {
      if (!quote.book) return std::nullopt;
      return spot_book(*quote.book);
    }
    std::optional<PerpetualBook> perp;
    std::optional<spot::Book> out;
    auto failure = slow.attempt(
        quote.exchange, book_limit,
        [&] {
          if (leg.futures) {
            perp = providers_.at(quote.exchange)->book(quote.symbol);
          } else {
            auto adapter = spot_of(quote.exchange);
            if (!adapter) throw std::runtime_error("no spot adapter");
            out = adapter->book(quote.symbol);
            out->exchange += ":spot";
          }
        },
        kBookFailure);
    if (failure) {
      std::lock_guard guard(collect);
      errors.emplace_back(quote.exchange + ":" + (leg.futures ? "futures" : "spot") + ":" + quote.symbol, *failure);
      return std::nullopt;
    }
    if (!perp) return out;
    out = spot_book(*perp);
    quote.book = std::move(perp);  // this leg's only writer
    return out;
  };

  // The books of one symbol are fetched together, the legs of slower-paced
  // venues first and the others right after, so that the two books of any of
  // its routes are fresh together; a route is priced as soon as its own two
  // books are in, by the worker that brought the second.
  std::vector<std::optional<spot::Book>> futures_legs(quotes.size()), spot_legs(quotes.size());
  auto leg_book = [&](const Leg& leg) -> std::optional<spot::Book>& {
    return leg.futures ? futures_legs[leg.quote] : spot_legs[leg.quote];
  };
  std::vector<std::optional<Route>> priced(plans.size());
  std::vector<int> missing(plans.size(), 2);  // books each route still waits for
  for (const std::string& symbol : symbols) {
    std::vector<Leg> legs;
    for (std::size_t q = 0; q < quotes.size(); ++q)
      if (quotes[q].symbol == symbol) legs.insert(legs.end(), {{q, true}, {q, false}});
    std::stable_sort(legs.begin(), legs.end(), [&](const Leg& a, const Leg& b) {
      return venues::pacing_of(quotes[a.quote].exchange) > venues::pacing_of(quotes[b.quote].exchange);
    });
    WorkerPool(6).run_all(legs.size(), [&](std::size_t i) {
      const Leg leg = legs[i];
      std::optional<spot::Book> book = fetch(leg);
      std::vector<std::size_t> ready;
      {
        std::lock_guard guard(collect);
        leg_book(leg) = std::move(book);
        for (std::size_t p = 0; p < plans.size(); ++p)
          if ((plans[p].buy == leg || plans[p].sell == leg) && --missing[p] == 0) ready.push_back(p);
      }
      // Both books of a ready route are written and no longer change.
      for (std::size_t p : ready) {
        const std::optional<spot::Book>& buy = leg_book(plans[p].buy);
        const std::optional<spot::Book>& sell = leg_book(plans[p].sell);
        if (buy && sell) priced[p] = price(plans[p].kind, *buy, *sell, plans[p].buy.futures ? fee : spot_fee);
      }
    });
  }
  std::vector<Route> routes;
  for (std::optional<Route>& route : priced)
    if (route) routes.push_back(std::move(*route));

  add_hints(routes, quotes, venues, coin_lists);

  {
    RecursiveMutexLock guard(lock_);
    quotes_ = std::move(quotes);
    routes_ = std::move(routes);
    errors_ = std::move(errors);
    last_scan_ = clock_.wall_ms();
  }
}

Json FuturesScanner::snapshot() const {
  RecursiveMutexLock guard(lock_);
  const std::int64_t now = clock_.wall_ms();
  Json quotes = Json::array();
  for (const PerpetualQuote& quote : quotes_) {
    Json row = quote.to_json();
    row.erase("book");
    row["stale"] = now - quote.time > kQuoteStaleMs;
    quotes.push_back(std::move(row));
  }
  Json routes = Json::array();
  for (const Route& route : routes_) {
    Json row = route.to_json();
    row["stale"] = now - route.checked_at > kRouteStaleMs;
    if (route.hints) row["hints"] = route.hints->to_json();  // an added key: after every other
    routes.push_back(std::move(row));
  }
  Json errors = Json::object();
  for (const auto& [key, text] : errors_) errors[key] = text;
  Json out{{"scanning", scanning_},
           {"last_scan", last_scan_ ? Json(*last_scan_) : Json(nullptr)},
           {"quotes", std::move(quotes)},
           {"routes", std::move(routes)},
           {"errors", std::move(errors)},
           {"config", config_},
           {"mode", "public-futures-analytics"}};
  if (progress_) out["progress"] = *progress_;
  out["now"] = now;
  return out;
}

std::string FuturesScanner::export_csv() const {
  static const std::vector<std::string> kColumns{
      "exchange", "symbol",      "market",       "settle",     "bid",
      "ask",      "mark",        "index",        "time",       "funding_rate",
      "next_funding", "funding_interval_hours", "funding_24h_pct", "funding_kind", "stale"};
  const Json snap = snapshot();
  CsvWriter csv;
  csv.row(kColumns);
  for (const Json& quote : snap.at("quotes")) {
    std::vector<Json> cells;
    for (const std::string& column : kColumns) cells.push_back(quote.contains(column) ? quote.at(column) : Json(nullptr));
    csv.row(cells);
  }
  return csv.take();
}

}  // namespace qv::futures
