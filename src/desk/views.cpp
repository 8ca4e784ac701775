// The desk's views: the snapshot of the main screen, the route detail, the
// universe of liquid contracts and the market context of a route.
#include <algorithm>

#include "core/concurrency.hpp"
#include "core/errors.hpp"
#include "desk/desk.hpp"
#include "futures/scanner.hpp"

namespace qv::desk {

namespace {

constexpr std::int64_t CONFIRM_MS = 5000;
constexpr std::int64_t QUOTE_AGE_MS = 30'000;
constexpr std::int64_t REVIEW_AGE_MS = 86'400'000;

bool confirmed_at(const DeskRow& row, std::int64_t now) {
  if (!row.confirmed || !row.depth) return false;
  const std::int64_t age = now - row.depth->checked_at;
  return age >= 0 && age <= CONFIRM_MS;
}

// A funding figure built on a quote older than 30 s is no longer shown.
void age_funding(Json& out, const DeskRow& row, std::int64_t now) {
  if (!row.has_funding || !row.funding.is_object()) return;
  for (const char* leg : {"buy", "sell"}) {
    const Json& quote = row.funding[leg];
    if (!quote.is_object() || !quote.contains("time")) continue;
    const Json& time = quote["time"];
    if (time.is_number() && now - time.get<std::int64_t>() > QUOTE_AGE_MS) out["funding_net_hourly"] = nullptr;
  }
}

Json text_or_null(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? Json(nullptr) : *it;
}

}  // namespace

Json Desk::view_row(const DeskRow& row, const DeskConfig& config, std::int64_t now) {
  Json out = row.to_json();
  out["confirmed"] = confirmed_at(row, now);
  out["favorite"] = config.favorite(row.id);
  age_funding(out, row, now);
  return out;
}

Json Desk::snapshot(bool local_only) {
  DeskConfig config;
  std::vector<DeskRow> rows;
  bool scanning = false;
  std::string error;
  std::int64_t last_attempt = 0;
  Json universe;
  {
    std::lock_guard guard(lock_);
    config = config_;
    rows = current_;
    scanning = scanning_;
    error = error_;
    last_attempt = last_attempt_;
    universe = universe_rows_;
  }
  const bool enabled = enabled_;
  const std::int64_t now = clock_.wall_ms();
  const Json live = live_state();
  if (live.is_object() && live.contains("row") && live["row"].is_object()) {
    DeskRow live_row = DeskRow::from_json(live["row"]);
    std::erase_if(rows, [&](const DeskRow& r) { return r.id == live_row.id; });
    rows.push_back(std::move(live_row));
  }

  Json shown = Json::array();
  for (const DeskRow& row : rows) {
    Json out = view_row(row, config, now);
    if (config.blacklisted(row.symbol)) continue;
    if (!config.buy_allowed(leg_venue(row.buy)) || !config.sell_allowed(leg_venue(row.sell))) continue;
    if (config.only_favorites && !out["favorite"].get<bool>()) continue;
    if (config.hide_unconfirmed && !out["confirmed"].get<bool>()) continue;
    if (row.depth && (row.depth->result < config.min_result || row.depth->buy_cost < config.min_notional)) continue;
    const std::optional<Hold> hold = signals_.hold(row.id);
    out["observed_seconds"] = hold ? static_cast<double>(now - hold->first) / 1000.0 : 0.0;
    shown.push_back(std::move(out));
  }

  const JournalView journal = store_.journal();
  Json positions = Json::array();
  for (const Position& p : journal.positions) positions.push_back(p.to_json());
  Json events = Json::array();
  for (const DeskEvent& e : journal.events) events.push_back(e.to_json());
  Json recent = Json::array();
  for (const Point& point : journal.recent) {
    const Json& p = point.payload;
    const Json depth = text_or_null(p, "depth");
    recent.push_back(Json{{"id", text_or_null(p, "id")},
                          {"symbol", text_or_null(p, "symbol")},
                          {"kind", text_or_null(p, "kind")},
                          {"buy", text_or_null(p, "buy")},
                          {"sell", text_or_null(p, "sell")},
                          {"time", point.time},
                          {"result", depth.is_object() ? text_or_null(depth, "result") : Json(nullptr)}});
  }

  Json out = Json::object();
  out["config"] = config.to_json();
  out["enabled"] = enabled;
  out["scanning"] = scanning;
  out["error"] = error;
  out["last_attempt"] = last_attempt;
  out["rows"] = std::move(shown);
  out["all_count"] = rows.size();
  out["positions"] = std::move(positions);
  out["events"] = std::move(events);
  out["history_count"] = journal.history_count;
  out["universe"] = std::move(universe);
  out["now"] = now;
  out["name"] = "Quorvantis";
  out["version"] = links_.version;
  out["recent_routes"] = std::move(recent);
  out["live"] = live;
  out["live_id"] = live.is_null() ? Json(nullptr) : live_id();
  if (!local_only && links_.link != nullptr)
    if (std::optional<HostLink::HostView> view = links_.link->host_view()) return host_snapshot(std::move(out), *view);
  return out;
}

// A LAN client shows its host's desk with this installation's own positions.
Json Desk::host_snapshot(Json local, const HostLink::HostView& view) {
  if (!view.desk || !view.desk->is_object()) {
    local["rows"] = Json::array();
    local["error"] = "Ждём первый снимок Quorvantis с Windows.";
    local["sync"] = Json{{"offline", true}};
    return local;
  }
  Json out = *view.desk;
  out["positions"] = std::move(local["positions"]);
  out["sync"] = Json{{"peer", view.peer}, {"offline", view.offline}};
  if (view.offline) {
    if (out.contains("rows") && out["rows"].is_array())
      for (Json& row : out["rows"])
        if (row.is_object()) row["confirmed"] = false;
    out["live"] = nullptr;
    out["error"] = "Нет связи с Windows. Данные и новые сигналы не подтверждены.";
  }
  return out;
}

Json Desk::detail(const std::string& key) {
  if (links_.link != nullptr && links_.link->has_peer()) {
    // A LAN client: the host's row, this installation's own review.
    Json out = links_.link->host_detail(key);
    Json review = nullptr;
    if (std::optional<Review> stored = store_.review(key)) {
      review = stored->to_json();
      review["expired"] = clock_.wall_ms() - stored->time > REVIEW_AGE_MS;
    }
    out["review"] = std::move(review);
    return out;
  }
  std::optional<DeskRow> row;
  {
    std::lock_guard guard(lock_);
    for (const DeskRow& r : current_)
      if (r.id == key) {
        row = r;
        break;
      }
  }
  if (!row && !key.empty())
    if (std::optional<Point> point = store_.latest_point(key)) row = DeskRow::from_json(point->payload);
  if (!row) throw UserError("Связка не найдена. Выполните новый проход.");

  const std::int64_t now = clock_.wall_ms();
  Json out = row->to_json();
  Json history = Json::array();
  for (const Point& point : store_.history(key, 500)) {
    const Json depth = text_or_null(point.payload, "depth");
    history.push_back(Json{{"time", point.time},
                           {"result", depth.is_object() ? text_or_null(depth, "result") : Json(nullptr)},
                           {"spread", depth.is_object() ? text_or_null(depth, "spread_pct") : Json(nullptr)},
                           {"funding_net_hourly", text_or_null(point.payload, "funding_net_hourly")}});
  }
  Json review = nullptr;
  if (std::optional<Review> stored = store_.review(key)) {
    review = stored->to_json();
    review["expired"] = now - stored->time > REVIEW_AGE_MS;
  }
  out["review"] = std::move(review);
  out["history"] = std::move(history);
  out["confirmed"] = confirmed_at(*row, now);
  age_funding(out, *row, now);
  return out;
}

Json Desk::universe() {
  if (!reader_) throw std::runtime_error("desk: no perpetual reader");
  const std::vector<UniverseRow> selected = select_universe(*reader_);
  Json rows = Json::array();
  for (const UniverseRow& row : selected) rows.push_back(row.to_json());
  std::vector<std::string> allowed;
  {
    std::lock_guard guard(lock_);
    universe_rows_ = rows;
    allowed = config_.symbols;
  }
  for (const UniverseRow& row : selected)
    if (std::find(allowed.begin(), allowed.end(), row.symbol) == allowed.end()) allowed.push_back(row.symbol);
  if (links_.futures != nullptr) links_.futures->set_allowed_symbols(allowed);
  return Json{{"rows", std::move(rows)},
              {"threshold_usdt", std::to_string(UNIVERSE_THRESHOLD)},
              {"note", "Отбор по публичному обороту за 24 часа минимум на двух биржах; до 8 контрактов за проход."}};
}

Json Desk::context(const std::string& key) {
  const Json row = detail(key);
  if (!reader_) throw std::runtime_error("desk: no perpetual reader");
  const std::int64_t now = clock_.wall_ms();
  const std::string symbol = row.value("symbol", "");
  const std::string legs[] = {row.value("buy", ""), row.value("sell", "")};
  const WorkerPool pool(2);
  auto outcomes = pool.map(2, [&](std::size_t i) { return context_leg(*reader_, legs[i], symbol, now); });
  return Json{{"legs", {{"buy", outcomes[0].get()}, {"sell", outcomes[1].get()}}},
              {"note",
               "История фактических опубликованных ставок за доступную часть последних 7 дней. OI приведён к USDT и "
               "не является торговым сигналом."}};
}

}  // namespace qv::desk
