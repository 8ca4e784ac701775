// The desk's construction, passes, worker and journal writes.
#include "desk/desk.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/input.hpp"
#include "desk/scans.hpp"
#include "futures/live_seeds.hpp"
#include "futures/scanner.hpp"
#include "spot/live_books.hpp"
#include "spot/scanner.hpp"

namespace qv::desk {

namespace {

constexpr const char* PRICE_LOW = "0.000000000001";
constexpr const char* LIMIT = "1000000000";
constexpr const char* FAILED_PASS = "Не удалось обновить данные. Прежние результаты не подтверждаются.";

std::string text_field(const Json& raw, const char* key) {
  auto it = raw.find(key);
  return it != raw.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An optional amount: absent (or null) takes "0".
Decimal optional_amount(const Json& raw, const char* key, const char* low, const char* high) {
  auto it = raw.find(key);
  return amount(it == raw.end() || it->is_null() ? Json("0") : *it, low, high);
}

const Json& required(const Json& raw, const char* key) {
  static const Json missing;
  auto it = raw.find(key);
  return it != raw.end() ? *it : missing;
}

std::size_t characters(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string note_of(const Json& raw) {
  auto it = raw.find("note");
  if (it == raw.end()) return "";
  if (!it->is_string() || characters(it->get_ref<const std::string&>()) > 500)
    throw UserError("Заметка до 500 символов.");
  return it->get<std::string>();
}

}  // namespace

Desk::Desk(DeskLinks links, std::filesystem::path path, Clock& clock, std::shared_ptr<PerpetualReader> reader)
    : links_(std::move(links)), store_(std::move(path)), clock_(clock), reader_(std::move(reader)) {
  if (!reader_ && links_.futures != nullptr) reader_ = scanner_reader(*links_.futures);
  seeds_ = links_.live_seeds;
  if (!seeds_) {
    // The spot scanner's adapters for spot legs, the futures adapters for perpetual ones.
    spot::Providers spots;
    if (links_.spot != nullptr)
      for (const char* venue : {"bybit", "binance", "okx"})
        if (auto provider = links_.spot->provider(venue)) spots[venue] = provider;
    futures::Providers perpetual;
    if (links_.futures != nullptr) perpetual = links_.futures->providers();
    seeds_ = std::make_shared<futures::AdapterSeeds>(std::move(spots), std::move(perpetual));
  }
  const std::optional<Json> stored = store_.load_settings();
  config_ = settings(stored ? *stored : Json::object());
}

Desk::~Desk() { stop_live(); }

DeskConfig Desk::config() {
  std::lock_guard guard(lock_);
  return config_;
}

void Desk::restored(const DeskConfig& config) {
  {
    std::lock_guard guard(lock_);
    config_ = config;
    current_.clear();
    error_.clear();
    last_attempt_ = 0;
  }
  signals_.reset();
  std::lock_guard guard(record_lock_);
  last_record_.clear();
}

// ---- configuration --------------------------------------------------------------

Json Desk::configure(const Json& raw) {
  bool material = false;
  {
    std::lock_guard guard(lock_);
    if (scanning_) throw UserError("Дождитесь окончания прохода.");
    if (!raw.is_object()) throw UserError("Неизвестные настройки Quorvantis.");
    Json merged = config_.to_json();
    for (const auto& [key, value] : raw.items()) merged[key] = value;
    DeskConfig next = settings(merged);
    material = material_change(config_, next);
    store_.save_settings(next.to_json().dump(-1, ' ', true));  // stored with non-ASCII escaped
    config_ = std::move(next);
    if (material) {
      current_.clear();
      signals_.clear_routes();
    }
  }
  if (material) stop_live();
  return snapshot();
}

// ---- passes ---------------------------------------------------------------------

Json Desk::source_of(const DeskConfig& config) {
  if (config.mode == "spot" && links_.link != nullptr && links_.link->linked())
    throw UserError("Отключите старый спотовый сканер Windows перед локальным проходом Quorvantis.");
  if (links_.pass_source) return links_.pass_source(config);
  if (config.mode == "spot") {
    if (links_.spot == nullptr) throw std::runtime_error("desk: no spot scanner");
    Json fees = Json::object();
    for (const auto& [venue, bps] : config.spot_fees) fees[venue] = bps.str();
    links_.spot->configure(
        Json{{"budget", config.budget.str()}, {"fees_bps", fees}, {"enabled_exchanges", Json(config.exchanges)}});
    return links_.spot->run();
  }
  if (links_.futures == nullptr) throw std::runtime_error("desk: no futures scanner");
  std::vector<std::string> allowed = links_.futures->allowed_symbols().value_or(std::vector<std::string>{});
  for (const std::string& symbol : config.symbols)
    if (std::find(allowed.begin(), allowed.end(), symbol) == allowed.end()) allowed.push_back(symbol);
  links_.futures->set_allowed_symbols(allowed);
  return links_.futures->scan(Json{{"exchanges", Json(config.exchanges)},
                                   {"symbols", Json(config.symbols)},
                                   {"budget", config.budget.str()},
                                   {"fee_bps", "0"},
                                   {"spot_fee_bps", "0"}});
}

Json Desk::scan() {
  JobLock::Guard job = job_.try_acquire();
  if (!job) throw UserError("Проход уже выполняется.");
  DeskConfig config;
  {
    std::lock_guard guard(lock_);
    scanning_ = true;
    last_attempt_ = clock_.wall_ms();
    config = config_;
  }
  auto finish = [&] {
    std::lock_guard guard(lock_);
    scanning_ = false;
  };
  auto fail = [&](const std::string& message) {
    {
      std::lock_guard guard(lock_);
      current_.clear();
      error_ = message;
    }
    // Every qualified route disappears; a failure here must not hide the pass's own.
    try {
      raise(signals_.evaluate({}, this->config(), clock_.wall_ms()));
      raise(signals_.connection_status(message));
    } catch (...) {
    }
    finish();
  };
  try {
    const Json source = source_of(config);
    std::vector<DeskRow> rows = normalize(source, config.mode, config, clock_.wall_ms());
    const std::string error = pass_error(source);
    {
      std::lock_guard guard(lock_);
      current_ = rows;
      error_ = error;
    }
    record(rows);
    raise(signals_.evaluate(rows, this->config(), clock_.wall_ms()));
    raise(signals_.connection_status(error));
  } catch (const UserError& e) {
    fail(e.what());
    throw;
  } catch (...) {
    fail(FAILED_PASS);
    throw;
  }
  finish();
  job.release();
  return snapshot();
}

Json Desk::start() {
  enabled_ = true;
  return snapshot();
}

Json Desk::stop() {
  enabled_ = false;
  return snapshot();
}

void Desk::poll() {
  if (links_.stop == nullptr) return;
  std::int64_t next_scan = 0;
  while (!links_.stop->wait_for(std::chrono::seconds(1))) {
    try {
      poll_once(next_scan);
    } catch (...) {
      // The worker outlives any failure; the next cycle tries again.
    }
  }
}

void Desk::poll_once(std::int64_t& next_scan) {
  // On a LAN client the host's desk does the work.
  if (links_.link != nullptr && links_.link->has_peer()) {
    enabled_ = false;
    stop_live();
    return;
  }
  const bool background = links_.background != nullptr && links_.background->load();
  if (links_.active != nullptr && !links_.active->is_set() && !background) {
    enabled_ = false;
    stop_live();
    return;
  }
  if (enabled_ && clock_.wall_ms() >= next_scan) {
    try {
      scan();
    } catch (...) {
      // The pass keeps its error in the snapshot; a busy desk just waits for the next cycle.
    }
    next_scan = clock_.wall_ms() + config().interval_sec * 1000;
  }
  if (std::optional<DeskRow> row = live_row()) {
    record({*row});
    raise(signals_.evaluate({*row}, config(), clock_.wall_ms()));
  }
}

// ---- events and points ------------------------------------------------------

void Desk::event(const DeskEvent& event) { store_.event(event, clock_.wall_ms()); }

void Desk::raise(const Raised& events) {
  for (const DeskEvent& e : events) event(e);
}

void Desk::record(const std::vector<DeskRow>& rows) {
  std::vector<std::pair<std::string, std::string>> queued;
  std::vector<std::pair<std::string, std::int64_t>> stamps;
  {
    std::lock_guard guard(record_lock_);
    for (const DeskRow& row : rows) {
      const std::int64_t stamp = row.depth ? row.depth->checked_at : row.observed_at;
      auto it = last_record_.find(row.id);
      if (it != last_record_.end() && it->second == stamp) continue;
      stamps.emplace_back(row.id, stamp);
      queued.emplace_back(row.id, write_packed(row.to_json()));
    }
  }
  store_.record(queued, clock_.wall_ms());
  // Stamps move only once their points are stored, so a failed write is retried.
  std::lock_guard guard(record_lock_);
  for (auto& [id, stamp] : stamps) last_record_[id] = stamp;
}

// ---- journal ------------------------------------------------------------------

// The route lookup runs before the desk lock: on a LAN client it asks the host.
Json Desk::review(const Json& raw) {
  const std::string id = text_field(raw, "id");
  detail(id);
  {
    std::lock_guard guard(lock_);
    Review review;
    for (auto [key, flag] : {std::pair{"identity", &review.identity}, std::pair{"inventory", &review.inventory},
                             std::pair{"network", &review.network},
                             std::pair{"deposit_withdrawal", &review.deposit_withdrawal}}) {
      auto it = raw.find(key);
      if (it == raw.end()) continue;
      if (!it->is_boolean()) throw UserError("Проверьте отметки.");
      *flag = it->get<bool>();
    }
    review.note = note_of(raw);
    review.time = clock_.wall_ms();
    store_.save_review(id, review);
  }
  return detail(id);
}

Json Desk::position(const Json& raw) {
  const Json row = detail(text_field(raw, "route"));
  {
    std::lock_guard guard(lock_);
    Position p;
    p.qty = amount(required(raw, "qty"), PRICE_LOW, LIMIT);
    p.buy_entry = amount(required(raw, "buy_entry"), PRICE_LOW, LIMIT);
    p.sell_entry = amount(required(raw, "sell_entry"), PRICE_LOW, LIMIT);
    p.entry_fees = optional_amount(raw, "entry_fees", "0", LIMIT);
    p.note = note_of(raw);
    p.id = uuid4_hex();
    p.route = row.value("id", "");
    p.symbol = row.value("symbol", "");
    p.buy = row.value("buy", "");
    p.sell = row.value("sell", "");
    p.opened = clock_.wall_ms();
    store_.insert_position(p);
  }
  return snapshot();
}

Json Desk::settle(const Json& raw) {
  {
    std::lock_guard guard(lock_);
    store_.settle(text_field(raw, "id"), [&](Position p) {
      Settlement s;
      s.buy_exit = amount(required(raw, "buy_exit"), PRICE_LOW, LIMIT);
      s.sell_exit = amount(required(raw, "sell_exit"), PRICE_LOW, LIMIT);
      s.exit_fees = optional_amount(raw, "exit_fees", "0", LIMIT);
      s.funding_net = optional_amount(raw, "funding_net", "-1000000000", LIMIT);
      s.other_costs = optional_amount(raw, "other_costs", "0", LIMIT);
      s.gross_pnl = p.qty * (s.buy_exit - p.buy_entry + p.sell_entry - s.sell_exit);
      p.result = s.gross_pnl - p.entry_fees - s.exit_fees + s.funding_net - s.other_costs;
      p.closed = clock_.wall_ms();
      p.settlement = s;
      return p;
    });
  }
  return snapshot();
}

std::string Desk::export_csv() { return store_.export_csv(); }

// ---- live watch ---------------------------------------------------------------

Json Desk::watch(const std::string& key) {
  const Json route = detail(key);  // history and review travel on in the live rows
  auto live = std::make_shared<spot::LiveBooks>(seeds_, route, config().to_json(), clock_);
  std::shared_ptr<spot::LiveBooks> previous;
  {
    std::lock_guard guard(live_lock_);
    previous = std::exchange(live_, live);
    live_id_ = key;
  }
  if (previous) previous->close();
  live->start();
  return snapshot();
}

void Desk::stop_live() {
  std::shared_ptr<spot::LiveBooks> running;
  {
    std::lock_guard guard(live_lock_);
    running = std::exchange(live_, nullptr);
    live_id_.clear();
  }
  if (running) running->close();
}

bool Desk::watching() {
  std::lock_guard guard(live_lock_);
  return live_ != nullptr;
}

Json Desk::live_state() {
  std::shared_ptr<spot::LiveBooks> live;
  {
    std::lock_guard guard(live_lock_);
    live = live_;
  }
  return live ? live->snapshot() : Json(nullptr);
}

Json Desk::live_id() {
  std::lock_guard guard(live_lock_);
  return live_ ? Json(live_id_) : Json(nullptr);
}

std::optional<DeskRow> Desk::live_row() {
  std::shared_ptr<spot::LiveBooks> live;
  {
    std::lock_guard guard(live_lock_);
    live = live_;
  }
  if (!live) return std::nullopt;
  std::optional<Json> row = live->row();
  if (!row) return std::nullopt;
  return DeskRow::from_json(*row);
}

}  // namespace qv::desk
