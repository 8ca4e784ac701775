#include "spot/scanner.hpp"

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "core/concurrency.hpp"
#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/input.hpp"
#include "net/http_get.hpp"
#include "spot/pricing.hpp"
#include "venues/module.hpp"
#include "venues/registry.hpp"

namespace qv::spot {

namespace {

const char* const kSettingsKeys[] = {"budget", "min_spread_pct", "buffer_bps", "fees_bps", "interval_sec",
                                     "enabled_exchanges"};

const char* const kCsvColumns[] = {"time",        "symbol",     "buy",        "sell",        "ask",
                                   "bid",         "spread_pct", "estimate",   "status",      "depth_result",
                                   "depth_qty",   "first_seen", "samples",    "budget",      "fees_bps",
                                   "buffer_bps",  "identity_verified",       "transfer_verified"};

constexpr const char* kScanFailed = "Сканирование не завершено. Результат не подтверждён; повторите запрос.";
constexpr const char* kTooFew = "Для сравнения нужны ответы как минимум двух бирж.";
constexpr const char* kAllStale =
    "Котировки бирж устарели до сравнения (старше 10 секунд): сравнивать нечего. Повторите сканирование.";
constexpr const char* kBookMissing = "Стакан недоступен. Цены верхних заявок не подтверждены.";

std::string slow_venue_message(std::chrono::milliseconds wait) {
  return "Биржа не прислала котировки за " + std::to_string(wait.count() / 1000) +
         " с: в этом сканировании она пропущена, остальные биржи сравнены без неё.";
}

std::string error_text(const std::exception_ptr& failure, const char* generic) {
  try {
    std::rethrow_exception(failure);
  } catch (const UserError& e) {
    return e.what();
  } catch (...) {
    return generic;
  }
}

std::optional<Decimal> stored_decimal(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return Decimal::parse(value.get<std::string>());
}

Json optional_time(const std::optional<std::int64_t>& t) {
  if (!t) return nullptr;
  return *t;
}

}  // namespace

VenueStatus VenueStatus::scanned(const TickerBatch& batch) {
  VenueStatus s = probed(batch);
  s.catalog_count = batch.catalog_count;
  s.rejected = batch.rejected;
  return s;
}

VenueStatus VenueStatus::probed(const TickerBatch& batch) {
  VenueStatus s;
  s.ok = true;
  s.count = static_cast<std::int64_t>(batch.quotes.size());
  s.received = batch.received;
  s.latency_ms = batch.latency_ms;
  return s;
}

VenueStatus VenueStatus::failed(std::string error) {
  VenueStatus s;
  s.error = std::move(error);
  return s;
}

Json VenueStatus::to_json() const {
  Json out{{"ok", ok}, {"count", count}};
  if (!ok) {
    out["error"] = error;
  } else if (catalog_count) {
    out["catalog_count"] = *catalog_count;
    out["rejected"] = rejected.value_or(0);
    out["received"] = received;
    out["latency_ms"] = latency_ms;
  } else {
    out["latency_ms"] = latency_ms;
    out["received"] = received;
  }
  return out;
}

void CandidateRow::priced(const DepthResult& result) {
  depth = result;
  status = result.result > ZERO ? "depth_positive" : "depth_negative";
  depth_error.reset();
  error_after_seen = false;
}

void CandidateRow::refused(std::string reason) {
  // An error that is new to a row already counted goes after its continuity fields.
  if (!depth_error) error_after_seen = samples > 0;
  status = "depth_error";
  depth.reset();
  depth_error = std::move(reason);
}

Json CandidateRow::to_json() const {
  Json out = candidate.to_json();
  out["status"] = status;
  out["depth"] = depth ? depth->to_json() : Json(nullptr);
  if (depth_error && !error_after_seen) out["depth_error"] = *depth_error;
  if (samples > 0) {
    out["first_seen"] = first_seen;
    out["last_seen"] = last_seen;
    out["samples"] = samples;
  }
  if (depth_error && error_after_seen) out["depth_error"] = *depth_error;
  if (hints) out["hints"] = hints->to_json();
  return out;
}

Json SpotScanner::defaults() {
  Json fees = Json::object();
  for (auto key : venues::EXCHANGES) fees[std::string(key)] = "10";
  Json enabled = Json::array();
  for (auto key : venues::ORIGINAL) enabled.push_back(std::string(key));
  return Json{{"budget", "100"},     {"min_spread_pct", "0.3"}, {"buffer_bps", "5"},
              {"fees_bps", fees},    {"interval_sec", 15},      {"enabled_exchanges", enabled}};
}

Json SpotScanner::settings(const Json& raw) {
  if (!raw.is_object()) throw UserError("Неизвестные параметры сканера.");
  for (const auto& [key, value] : raw.items()) {
    if (std::find(std::begin(kSettingsKeys), std::end(kSettingsKeys), key) == std::end(kSettingsKeys))
      throw UserError("Неизвестные параметры сканера.");
  }
  Json out = defaults();
  for (const auto& [key, value] : raw.items()) out[key] = value;

  out["budget"] = bounded(out["budget"], "10", "100000", "budget").str();
  out["min_spread_pct"] = bounded(out["min_spread_pct"], "0", "100", "min_spread_pct").str();
  out["buffer_bps"] = bounded(out["buffer_bps"], "0", "100", "buffer_bps").str();
  out["interval_sec"] = integer(out["interval_sec"], 10, 300, "Период обновления");

  const Json& fees = out["fees_bps"];
  auto has_keys = [&](auto keys) {
    if (fees.size() != keys.size()) return false;
    for (auto key : keys)
      if (!fees.contains(std::string(key))) return false;
    return true;
  };
  if (!fees.is_object() || !(has_keys(venues::EXCHANGES) || has_keys(venues::ORIGINAL)))
    throw UserError("Укажите условные комиссии выбранных бирж; обновите обе версии приложения.");
  Json normal_fees = Json::object();
  for (auto key : venues::EXCHANGES) {
    const std::string k(key);
    normal_fees[k] = fees.contains(k) ? bounded(fees.at(k), "0", "100", "Комиссия").str() : std::string("10");
  }
  out["fees_bps"] = std::move(normal_fees);

  const Json& list = out["enabled_exchanges"];
  if (!list.is_array()) throw UserError("Недопустимый список бирж.");
  std::set<std::string> chosen;
  for (const auto& item : list) {
    if (!item.is_string() || !venues::is_exchange(item.get<std::string>()) ||
        !chosen.insert(item.get<std::string>()).second)
      throw UserError("Недопустимый список бирж.");
  }
  Json ordered = Json::array();
  for (auto key : venues::EXCHANGES)
    if (chosen.count(std::string(key))) ordered.push_back(std::string(key));
  out["enabled_exchanges"] = std::move(ordered);
  return out;
}

SpotScanner::SpotScanner(std::optional<std::filesystem::path> path, Providers providers, Clock& clock)
    : providers_(std::move(providers)), clock_(clock), config_(defaults()) {
  if (path) {
    store_.emplace(*path);
    store_->create();
    if (auto stored = store_->load_config()) config_ = settings(parse_json(*stored));
    history_count_ = store_->count_observations();
  }
}

std::shared_ptr<SpotProvider> SpotScanner::provider(const std::string& exchange) const {
  const auto it = providers_.find(exchange);
  return it == providers_.end() ? nullptr : it->second;
}

Json SpotScanner::config() {
  RecursiveMutexLock guard(lock_);
  return config_;
}

void SpotScanner::configure(const Json& raw) {
  if (!raw.is_object()) throw UserError("Ожидался объект параметров.");
  const JobLock::Guard job = job_.acquire_or_throw("Дождитесь завершения текущего сканирования.");
  Json merged = config();
  for (const auto& [key, value] : raw.items()) merged[key] = value;
  Json next = settings(merged);
  // Written before it is installed: a failed write leaves the settings in force.
  if (store_) store_->save_config(write_json(next));
  RecursiveMutexLock guard(lock_);
  config_ = std::move(next);
  observations_.clear();
  ++forgotten_;
  rows_.clear();
  last_scan_.reset();
  last_attempt_ = clock_.wall_ms();
  candidate_count_ = 0;
  shared_pairs_ = 0;
}

Json SpotScanner::snapshot() {
  RecursiveMutexLock guard(lock_);
  const std::int64_t now = clock_.wall_ms();
  Json rows = Json::array();
  for (const CandidateRow& source : rows_) {
    Json row = source.to_json();
    row["stale"] = now - source.candidate.received > 10'000;
    row["depth_stale"] = source.depth && now - source.depth->checked_at > 5'000;
    if (row.contains("hints")) {  // an added key: after every key the rows had before it
      Json hints = std::move(row["hints"]);
      row.erase("hints");
      row["hints"] = std::move(hints);
    }
    rows.push_back(std::move(row));
  }
  Json exchanges = Json::object();
  const Json& enabled = config_["enabled_exchanges"];
  for (auto key : venues::EXCHANGES) {
    const std::string k(key);
    if (std::find(enabled.begin(), enabled.end(), k) == enabled.end())
      exchanges[k] = Json{{"ok", false}, {"disabled", true}, {"count", 0}};
    else if (auto it = exchanges_.find(k); it != exchanges_.end())
      exchanges[k] = it->second.to_json();
  }
  Json out = Json::object();
  out["last_scan"] = optional_time(last_scan_);
  out["last_attempt"] = optional_time(last_attempt_);
  out["scanning"] = scanning_;
  out["rows"] = std::move(rows);
  out["exchanges"] = std::move(exchanges);
  out["shared_pairs"] = shared_pairs_;
  out["candidate_count"] = candidate_count_;
  out["error"] = error_;
  out["history_count"] = history_count_;
  if (last_probe_) {
    Json probe{{"exchange", last_probe_->exchange}, {"time", last_probe_->time}};
    const Json entry = last_probe_->entry.to_json();
    for (const auto& [key, value] : entry.items()) probe[key] = value;
    out["last_probe"] = std::move(probe);
  }
  if (progress_) out["progress"] = *progress_;
  out["config"] = config_;
  out["enabled"] = enabled_;
  out["now"] = now;
  out["mode"] = "spot-monitor";
  out["history_limit"] = static_cast<std::int64_t>(kCandidateLimit);
  out["transport"] = "REST snapshots";
  out["venues"] = venues::public_venues();
  out["protocol"] = 4;
  return out;
}

Json SpotScanner::payload(const Json& config, const CandidateRow& row) const {
  Json out = Json::object();
  out["config"] = config;
  const Json fields = row.to_json();
  for (const auto& [key, value] : fields.items())
    if (key != "hints") out[key] = value;  // shown live, never part of the stored observation
  return out;
}

Json SpotScanner::run(bool persist) {
  const JobLock::Guard job = job_.acquire_or_throw("Сканирование уже выполняется.");
  Json config;
  {
    RecursiveMutexLock guard(lock_);
    scanning_ = true;
    last_attempt_ = clock_.wall_ms();
    config = config_;
    Json venues = Json::object();
    for (const auto& item : config["enabled_exchanges"])
      if (provider(item.get<std::string>())) venues[item.get<std::string>()] = "pending";
    progress_ = Json{{"started", *last_attempt_}, {"venues", std::move(venues)}};
  }
  try {
    run_locked(config, persist);
  } catch (...) {
    RecursiveMutexLock guard(lock_);
    rows_.clear();
    error_ = kScanFailed;
    scanning_ = false;
    progress_.reset();
    throw;
  }
  {
    RecursiveMutexLock guard(lock_);
    scanning_ = false;
    progress_.reset();
  }
  return snapshot();
}

void SpotScanner::run_locked(const Json& config, bool persist) {
  // Selected venues, in registry order.
  std::vector<std::string> keys;
  std::vector<std::shared_ptr<SpotProvider>> selected;
  for (const auto& item : config["enabled_exchanges"]) {
    const std::string key = item.get<std::string>();
    if (auto p = provider(key)) {
      keys.push_back(key);
      selected.push_back(std::move(p));
    }
  }
  const std::size_t n = selected.size();
  std::vector<VenueStatus> status(n);
  std::vector<char> ready(n, 0);

  // Catalogues, all at once, with the coin lists of the venues that publish them.
  std::vector<std::shared_ptr<const venues::CoinNetworks>> coin_lists(n);
  WorkerPool(9).run_all(n, [&](std::size_t i) {
    try {
      if (selected[i]->has_catalog()) selected[i]->instruments();
      coin_lists[i] = selected[i]->coins();
      ready[i] = 1;
    } catch (...) {
      status[i] = VenueStatus::failed(error_text(std::current_exception(), "Каталог активных спотовых инструментов недоступен."));
      mark_progress(keys[i], false);
    }
  });

  // Tickers of the ready venues; batches in the order they complete.
  std::vector<std::size_t> ready_index;
  for (std::size_t i = 0; i < n; ++i)
    if (ready[i]) ready_index.push_back(i);
  std::mutex batches_lock;
  std::vector<TickerBatch> batches;
  // Every batch must be in well inside the quotes' freshness window, or the
  // first ones would be stale before the last arrives: a venue slower than
  // that fails this scan alone.
  const auto ticker_limit = std::chrono::steady_clock::now() + ticker_wait_;
  WorkerPool(9).run_all(ready_index.size(), [&](std::size_t k) {
    const std::size_t i = ready_index[k];
    net::RequestDeadline limit(ticker_limit);
    try {
      TickerBatch batch = selected[i]->tickers();
      if (net::RequestDeadline::passed()) throw UserError(slow_venue_message(ticker_wait_));
      status[i] = VenueStatus::scanned(batch);
      {
        std::lock_guard guard(batches_lock);
        batches.push_back(std::move(batch));
      }
      mark_progress(keys[i], true);
    } catch (...) {
      status[i] = VenueStatus::failed(net::RequestDeadline::passed()
                                          ? slow_venue_message(ticker_wait_)
                                          : error_text(std::current_exception(), "Публичный API недоступен или формат данных изменился."));
      mark_progress(keys[i], false);
    }
  });

  const PricingModel model = PricingModel::from_json(config);
  CandidateSet found = candidates(batches, model, clock_);

  // Hints from the coin lists; a likely different token under one ticker ranks
  // as an anomaly does, after the others, whatever its spread.
  std::vector<Hints> hints;
  hints.reserve(found.rows.size());
  auto coins_of = [&](const std::string& venue) -> const venues::CoinNetworks* {
    for (std::size_t i = 0; i < n; ++i)
      if (keys[i] == venue) return coin_lists[i].get();
    return nullptr;
  };
  for (const Candidate& c : found.rows)
    hints.push_back(hints_for(c.base, coins_of(c.buy), venues::NAMES.at(c.buy), coins_of(c.sell), venues::NAMES.at(c.sell)));
  {
    std::vector<std::size_t> order(found.rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) {
      return !found.rows[i].anomaly && hints[i].identity != "mismatch";
    });
    std::vector<Candidate> rows;
    std::vector<Hints> sorted;
    for (std::size_t i : order) {
      rows.push_back(std::move(found.rows[i]));
      sorted.push_back(std::move(hints[i]));
    }
    found.rows = std::move(rows);
    hints = std::move(sorted);
  }

  // The five best rows are priced each as soon as its own two books are in.
  // A row's books are fetched close together, the leg of the slower-paced
  // venue first, so that both are judged fresh together; a book two rows
  // share is fetched once.
  const std::size_t priced = std::min<std::size_t>(found.rows.size(), 5);
  std::mutex books_lock;
  std::map<std::pair<std::string, std::string>, std::shared_future<std::optional<Book>>> fetched;
  auto book_for = [&](const std::string& venue, const std::string& symbol) -> std::optional<Book> {
    std::promise<std::optional<Book>> mine;
    std::shared_future<std::optional<Book>> result;
    bool owner = false;
    {
      std::lock_guard guard(books_lock);
      auto it = fetched.find({venue, symbol});
      if (it == fetched.end()) {
        result = mine.get_future().share();
        fetched.emplace(std::make_pair(venue, symbol), result);
        owner = true;
      } else {
        result = it->second;
      }
    }
    if (owner) {
      std::optional<Book> book;
      try {
        if (auto p = provider(venue)) book = p->book(symbol);
      } catch (...) {
      }
      mine.set_value(std::move(book));
    }
    return result.get();
  };
  std::vector<std::optional<DepthResult>> depths(priced);
  std::vector<std::string> refusals(priced);
  WorkerPool(5).run_all(priced, [&](std::size_t r) {
    const Candidate& c = found.rows[r];
    const bool buy_first = venues::pacing_of(c.buy) >= venues::pacing_of(c.sell);
    std::optional<Book> first = book_for(buy_first ? c.buy : c.sell, c.symbol);
    std::optional<Book> second = book_for(buy_first ? c.sell : c.buy, c.symbol);
    const std::optional<Book>& buy = buy_first ? first : second;
    const std::optional<Book>& sell = buy_first ? second : first;
    if (!buy || !sell) {
      refusals[r] = kBookMissing;
      return;
    }
    try {
      depths[r] = price_depth(*buy, *sell, model, clock_);
    } catch (const UserError& e) {
      refusals[r] = e.what();
    }
  });

  std::vector<CandidateRow> rows;
  rows.reserve(found.rows.size());
  for (std::size_t r = 0; r < found.rows.size(); ++r) {
    CandidateRow row;
    row.candidate = std::move(found.rows[r]);
    row.hints = std::move(hints[r]);
    if (r < priced) {
      if (depths[r])
        row.priced(*depths[r]);
      else
        row.refused(refusals[r]);
    }
    rows.push_back(std::move(row));
  }

  // Continuity against the previous scan.
  const std::int64_t stamp = clock_.wall_ms();
  const std::int64_t window = config["interval_sec"].get<std::int64_t>() * 1000 + 20'000;
  std::map<std::string, Seen> previous;
  std::uint64_t forgotten = 0;
  {
    RecursiveMutexLock guard(lock_);
    previous = observations_;
    forgotten = forgotten_;
  }
  std::map<std::string, Seen> seen;
  for (CandidateRow& row : rows) {
    const std::string& id = row.candidate.id;
    Seen s{stamp, stamp, 1};
    const auto it = previous.find(id);
    if (it != previous.end() && stamp - it->second.last_seen <= window)
      s = Seen{it->second.first_seen, stamp, it->second.samples + 1};
    row.first_seen = s.first_seen;
    row.last_seen = s.last_seen;
    row.samples = s.samples;
    seen[id] = s;
  }

  std::int64_t stored = 0;
  if (persist && store_ && !rows.empty()) {
    std::vector<std::string> payloads;
    payloads.reserve(rows.size());
    for (const auto& row : rows) payloads.push_back(write_json(payload(config, row)));
    store_->insert_observations(stamp, payloads);
    stored = static_cast<std::int64_t>(payloads.size());
  }

  std::map<std::string, VenueStatus> exchanges;
  for (std::size_t i = 0; i < n; ++i) exchanges[keys[i]] = std::move(status[i]);
  RecursiveMutexLock guard(lock_);
  // Switched off meanwhile: the next scan must count every candidate from 1.
  if (forgotten == forgotten_) observations_ = std::move(seen);
  rows_ = std::move(rows);
  last_scan_ = stamp;
  exchanges_ = std::move(exchanges);
  shared_pairs_ = found.shared;
  candidate_count_ = found.total;
  history_count_ += stored;
  if (batches.size() < 2)
    error_ = kTooFew;
  else if (found.rows.empty() && found.stale > 0 && found.stale == found.quotes)
    error_ = kAllStale;  // never an empty answer without a word
  else
    error_ = "";
}

void SpotScanner::mark_progress(const std::string& venue, bool ok) {
  RecursiveMutexLock guard(lock_);
  if (progress_) (*progress_)["venues"][venue] = ok ? "done" : "failed";
}

Json SpotScanner::verify(const std::string& candidate_id) {
  const JobLock::Guard job = job_.acquire_or_throw("Дождитесь завершения сканирования.");
  std::optional<CandidateRow> found;
  Json config;
  {
    RecursiveMutexLock guard(lock_);
    for (const CandidateRow& r : rows_)
      if (r.candidate.id == candidate_id) found = r;
    if (!found) throw UserError("Кандидат отсутствует. Повторите сканирование.");
    config = config_;
  }
  CandidateRow& row = *found;
  const std::string symbol = row.candidate.symbol;
  const std::string legs[2] = {row.candidate.buy, row.candidate.sell};
  std::optional<Book> books[2];
  std::exception_ptr failures[2];
  WorkerPool(2).run_all(2, [&](std::size_t i) {
    try {
      auto p = provider(legs[i]);
      if (!p) throw UserError("Неизвестная биржа.");
      books[i] = p->book(symbol);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  });
  try {
    for (const auto& f : failures)
      if (f) std::rethrow_exception(f);
    row.priced(price_depth(*books[0], *books[1], PricingModel::from_json(config), clock_));
  } catch (...) {
    row.refused(error_text(std::current_exception(), "Стакан недоступен."));
  }
  if (store_) store_->insert_observations(clock_.wall_ms(), {write_json(payload(config, row))});
  {
    RecursiveMutexLock guard(lock_);
    for (CandidateRow& r : rows_)
      if (r.candidate.id == candidate_id) r = row;
    if (store_) history_count_ += 1;
  }
  return snapshot();
}

std::string SpotScanner::export_csv() {
  CsvWriter csv;
  csv.row(std::vector<std::string>(std::begin(kCsvColumns), std::end(kCsvColumns)));
  if (!store_) return csv.take();
  store_->each_observation([&](std::int64_t time, const std::string& text) {
    Json row = parse_json(text);
    const Json settings = row.value("config", Json::object());
    const Json depth = row["depth"].is_object() ? row["depth"] : Json::object();
    if (depth.empty()) {
      // Stored texts are read exactly: a capacity may carry more places than user input may.
      const auto capacity = stored_decimal(row["top_capacity"]);
      const auto budget = stored_decimal(settings.value("budget", Json()));
      if (!capacity || (budget && *capacity < *budget)) row["estimate"] = nullptr;
    }
    row["time"] = time;
    row["depth_result"] = depth.contains("result") ? depth["result"] : Json();
    row["depth_qty"] = depth.contains("qty") ? depth["qty"] : Json();
    for (const auto& [key, value] : settings.items()) row[key] = value;
    if (row["fees_bps"].is_object()) {
      std::vector<std::string> fee_keys;
      for (const auto& [key, value] : row["fees_bps"].items()) fee_keys.push_back(key);
      std::sort(fee_keys.begin(), fee_keys.end());
      Json sorted = Json::object();
      for (const auto& key : fee_keys) sorted[key] = row["fees_bps"][key];
      row["fees_bps"] = write_json(sorted);
    }
    std::vector<Json> cells;
    for (const char* column : kCsvColumns) cells.push_back(row.contains(column) ? row[column] : Json());
    csv.row(cells);
  });
  return csv.take();
}

Json SpotScanner::probe(const std::string& exchange) {
  auto p = provider(exchange);
  if (!p) throw UserError("Неизвестная биржа.");
  const JobLock::Guard job = job_.acquire_or_throw("Дождитесь завершения сканирования.");
  VenueStatus entry;
  try {
    entry = VenueStatus::probed(p->tickers());
  } catch (...) {
    entry = VenueStatus::failed(error_text(std::current_exception(), "Публичный API недоступен."));
  }
  Json answer{{"exchange", exchange}};
  const Json fields = entry.to_json();
  for (const auto& [key, value] : fields.items()) answer[key] = value;
  Probe probe{exchange, clock_.wall_ms(), entry};
  RecursiveMutexLock guard(lock_);
  exchanges_[exchange] = std::move(entry);
  last_probe_ = std::move(probe);
  return answer;
}

Json SpotScanner::set_enabled(bool enabled) {
  {
    RecursiveMutexLock guard(lock_);
    enabled_ = enabled;
    if (!enabled) {
      observations_.clear();
      ++forgotten_;
    }
  }
  return snapshot();
}

bool SpotScanner::poll_once() {
  {
    RecursiveMutexLock guard(lock_);
    if (!enabled_ || scanning_) return false;
    const std::int64_t interval = config_["interval_sec"].get<std::int64_t>() * 1000;
    if (last_attempt_ && clock_.wall_ms() - *last_attempt_ < interval) return false;
  }
  try {
    run();
  } catch (...) {
    // The state already carries the failure's message.
  }
  return true;
}

void SpotScanner::poll(const std::function<bool(std::chrono::milliseconds)>& wait) {
  while (!wait(std::chrono::milliseconds(1000))) poll_once();
}

void SpotScanner::poll(const Event& stop) {
  poll([&stop](std::chrono::milliseconds d) { return stop.wait_for(d); });
}

}  // namespace qv::spot
