#include "futures/scanner.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <utility>

#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/input.hpp"
#include "spot/pricing.hpp"
#include "spot/public_provider.hpp"
#include "venues/public_spot.hpp"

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

std::optional<Decimal> optional_decimal(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return Decimal(it->get<std::string>());
}

std::vector<spot::Level> levels(const Json& rows) {
  std::vector<spot::Level> out;
  out.reserve(rows.size());
  for (const Json& row : rows) out.push_back({Decimal(row.at(0).get<std::string>()), Decimal(row.at(1).get<std::string>())});
  return out;
}

}  // namespace

spot::Book book_from_json(const Json& book) {
  spot::Book b;
  b.exchange = book.at("exchange").get<std::string>();
  b.symbol = book.at("symbol").get<std::string>();
  b.base = book.at("base").get<std::string>();
  b.asks = levels(book.at("asks"));
  b.bids = levels(book.at("bids"));
  b.qty_step = Decimal(book.at("qty_step").get<std::string>());
  b.min_qty = Decimal(book.at("min_qty").get<std::string>());
  b.min_notional = Decimal(book.at("min_notional").get<std::string>());
  b.max_qty = optional_decimal(book, "max_qty");
  b.max_notional = optional_decimal(book, "max_notional");
  b.received = book.at("received").get<std::int64_t>();
  if (!book.at("source_time").is_null()) b.source_time = book.at("source_time").get<std::int64_t>();
  b.latency_ms = book.at("latency_ms").get<std::int64_t>();
  return b;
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
    : clock_(clock), providers_(std::move(providers)), spots_(std::move(spots)) {
  state_ = Json{{"scanning", false},   {"last_scan", nullptr},      {"quotes", Json::array()},
                {"routes", Json::array()}, {"errors", Json::object()}, {"config", default_config()},
                {"mode", "public-futures-analytics"}};
}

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
    config = state_.at("config");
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
    state_["scanning"] = true;
    state_["config"] = config;
    Json venues = Json::object();
    for (const Json& v : config.at("exchanges")) venues[v.get<std::string>()] = "pending";
    state_["progress"] = Json{{"started", clock_.wall_ms()}, {"venues", std::move(venues)}};
  }
  {
    // Runs when the scan ends, however it ends: the flag drops, then the job is released.
    struct Done {
      FuturesScanner& self;
      ~Done() {
        RecursiveMutexLock guard(self.lock_);
        self.state_["scanning"] = false;
        self.state_.erase("progress");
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

  // Warm the spot catalogues in parallel so the book phase does not load them one by one.
  WorkerPool(3).run_all(venues.size(), [&](std::size_t i) {
    if (auto adapter = spot_of(venues[i])) attempt([&] { adapter->instruments(); }, kBookFailure);
  });

  // Quotes, in completion order.
  struct Request {
    std::string venue, symbol;
  };
  std::vector<Request> wanted;
  for (const std::string& symbol : symbols)
    for (const std::string& venue : venues) wanted.push_back({venue, symbol});
  std::mutex collect;
  Json quotes = Json::array();
  Json errors = Json::object();
  // A venue has answered once all its quotes have; it failed when none came.
  std::map<std::string, std::pair<std::size_t, bool>> unanswered;  // venue -> (left, any quote)
  for (const Request& r : wanted) ++unanswered[r.venue].first;
  WorkerPool(3).run_all(wanted.size(), [&](std::size_t i) {
    const Request& r = wanted[i];
    Json quote;
    auto failure = attempt(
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
        errors[r.venue + ":" + r.symbol] = *failure;
      else
        quotes.push_back(std::move(quote));
      auto& [left, any] = unanswered[r.venue];
      any = any || !failure;
      if (--left == 0) answered = any;
    }
    if (answered) {
      RecursiveMutexLock guard(lock_);
      state_["progress"]["venues"][r.venue] = *answered ? "done" : "failed";
    }
  });

  // Books: a fresh perpetual and spot book per quote.
  struct BookRequest {
    std::size_t quote;
    bool futures;
  };
  std::vector<BookRequest> books;
  for (std::size_t q = 0; q < quotes.size(); ++q) {
    const std::string venue = quotes[q].at("exchange").get<std::string>();
    auto it = providers_.find(venue);
    if (it != providers_.end() && it->second && it->second->has_book()) {
      quotes[q]["book"] = nullptr;
      books.push_back({q, true});
    }
    books.push_back({q, false});
  }
  std::map<std::pair<std::string, std::string>, spot::Book> spot_books;
  WorkerPool(6).run_all(books.size(), [&](std::size_t i) {
    const BookRequest& r = books[i];
    std::string venue, symbol;
    {
      std::lock_guard guard(collect);
      venue = quotes[r.quote].at("exchange").get<std::string>();
      symbol = quotes[r.quote].at("symbol").get<std::string>();
    }
    Json futures_book;
    spot::Book spot_book;
    auto failure = attempt(
        [&] {
          if (r.futures) {
            futures_book = providers_.at(venue)->book(symbol);
          } else {
            auto adapter = spot_of(venue);
            if (!adapter) throw std::runtime_error("no spot adapter");
            spot_book = adapter->book(symbol);
          }
        },
        kBookFailure);
    std::lock_guard guard(collect);
    if (failure) {
      errors[venue + ":" + (r.futures ? "futures" : "spot") + ":" + symbol] = *failure;
    } else if (r.futures) {
      quotes[r.quote]["book"] = std::move(futures_book);
    } else {
      spot_book.exchange += ":spot";
      spot_books.insert_or_assign({venue, symbol}, std::move(spot_book));
    }
  });

  const spot::PricingModel base{dec(config.at("budget")), {}, ZERO, ZERO};
  const Decimal fee = dec(config.at("fee_bps"));
  const Decimal spot_fee = dec(config.at("spot_fee_bps"));
  Json routes = Json::array();
  auto price = [&](const char* kind, const spot::Book& buy, const spot::Book& sell, const Decimal& buy_fee) {
    spot::PricingModel model = base;
    model.fees_bps[buy.exchange] = buy_fee;
    model.fees_bps[sell.exchange] = fee;
    Json route{{"kind", kind},           {"symbol", buy.symbol},     {"buy", buy.exchange}, {"sell", sell.exchange},
               {"checked_at", clock_.wall_ms()}, {"depth", nullptr}, {"error", ""}};
    try {
      const spot::DepthResult depth = spot::price_depth(buy, sell, model, clock_);
      route["depth"] = depth.to_json();
      route["roundtrip_fees_estimate"] = (Decimal(2) * depth.fees).str();
    } catch (const UserError& e) {
      route["error"] = e.what();
    }
    routes.push_back(std::move(route));
  };

  std::vector<std::optional<spot::Book>> perp_books;
  for (const Json& quote : quotes)
    perp_books.push_back(quote.at("book").is_null() ? std::nullopt : std::optional(book_from_json(quote.at("book"))));
  for (std::size_t i = 0; i < quotes.size(); ++i)
    for (std::size_t j = 0; j < quotes.size(); ++j) {
      if (i == j || !perp_books[i] || !perp_books[j]) continue;
      if (quotes[i].at("symbol") != quotes[j].at("symbol") || quotes[i].at("exchange") == quotes[j].at("exchange"))
        continue;
      price("futures-futures", *perp_books[i], *perp_books[j], fee);
    }
  for (std::size_t i = 0; i < quotes.size(); ++i) {
    if (!perp_books[i]) continue;
    auto spot_book = spot_books.find({quotes[i].at("exchange").get<std::string>(), quotes[i].at("symbol").get<std::string>()});
    if (spot_book == spot_books.end()) continue;
    price("spot-futures", spot_book->second, *perp_books[i], spot_fee);
  }

  {
    RecursiveMutexLock guard(lock_);
    state_["quotes"] = std::move(quotes);
    state_["routes"] = std::move(routes);
    state_["errors"] = std::move(errors);
    state_["last_scan"] = clock_.wall_ms();
  }
}

Json FuturesScanner::snapshot() const {
  Json out;
  {
    RecursiveMutexLock guard(lock_);
    out = state_;
  }
  const std::int64_t now = clock_.wall_ms();
  out["now"] = now;
  for (Json& quote : out["quotes"]) {
    quote.erase("book");
    quote["stale"] = now - quote.at("time").get<std::int64_t>() > kQuoteStaleMs;
  }
  for (Json& route : out["routes"]) route["stale"] = now - route.at("checked_at").get<std::int64_t>() > kRouteStaleMs;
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
