#include "desk/signals.hpp"

#include <algorithm>

#include "core/input.hpp"

namespace qv::desk {

namespace {

constexpr std::int64_t NEVER = -1'000'000'000'000'000;  // a route never sent counts as sent at -10^15 ms

std::int64_t sent_at(const std::map<std::string, std::int64_t>& sent, const std::string& key) {
  auto it = sent.find(key);
  return it == sent.end() ? NEVER : it->second;
}

DeskEvent make(std::string kind, std::string title, std::string text, std::optional<std::string> route) {
  DeskEvent e;
  e.kind = std::move(kind);
  e.title = std::move(title);
  e.text = std::move(text);
  e.route = std::move(route);
  return e;
}

}  // namespace

Raised Signals::evaluate(const std::vector<DeskRow>& rows, const DeskConfig& config, std::int64_t now) {
  Raised out;
  MutexLock guard(mutex_);
  std::set<std::string> active;
  const std::int64_t gap = std::max<std::int64_t>(10'000, config.interval_sec * 2000);
  for (const DeskRow& row : rows) {
    const DepthFigures depth = row.depth.value_or(DepthFigures{});
    if (!row.confirmed || now - depth.checked_at > 5000 || config.blacklisted(row.symbol)) continue;
    if (!config.buy_allowed(leg_venue(row.buy)) || !config.sell_allowed(leg_venue(row.sell))) continue;
    if (config.only_favorites && !config.favorite(row.id)) continue;
    if (depth.buy_cost < config.min_notional) continue;
    funding_alert(row, config, now, out);  // checked even when the result falls short
    if (depth.result < config.alert_min_result) continue;

    active.insert(row.id);
    Hold hold{now, now};
    if (auto it = s_.holds.find(row.id); it != s_.holds.end()) hold = it->second;
    if (now - hold.last > gap) hold.first = now;
    hold.last = now;
    s_.holds[row.id] = hold;
    if (now - hold.first >= config.alert_hold_sec * 1000 &&
        now - sent_at(s_.sent, row.id) >= config.alert_cooldown_sec * 1000) {
      out.push_back(make("opportunity", row.symbol + " · условие наблюдается",
                         row.buy + " → " + row.sell + " · вход после комиссий " + depth.result.str() +
                             " USDT; выход и исполнение не подтверждены.",
                         row.id));
      s_.sent[row.id] = now;
    }
  }
  if (config.alert_disappear) {
    int raised = 0;
    for (const std::string& key : s_.qualified) {  // ascending text order
      if (active.count(key)) continue;
      if (raised++ == 3) break;
      out.push_back(make("disappeared", "Условие больше не подтверждается",
                         "Свежий расчёт недоступен или перестал проходить фильтр. Проверьте обе ноги.", key));
    }
  }
  s_.qualified = active;
  for (auto it = s_.holds.begin(); it != s_.holds.end();) it = active.count(it->first) ? std::next(it) : s_.holds.erase(it);
  return out;
}

void Signals::funding_alert(const DeskRow& row, const DeskConfig& config, std::int64_t now, Raised& out) {
  if (!row.funding_net_hourly) return;
  const Decimal normalised = *row.funding_net_hourly / config.budget * Decimal(10000);
  const std::string key = "funding:" + row.id;
  if (auto it = s_.funding_seen.find(row.id); it != s_.funding_seen.end()) {
    if ((normalised - it->second).abs() >= config.alert_funding_change_bps &&
        now - sent_at(s_.sent, key) >= config.alert_cooldown_sec * 1000) {
      out.push_back(make("funding", row.symbol + " · funding изменился",
                         "Индикативная разница выплат изменилась. Проверьте оба расписания и стоимость выхода.",
                         row.id));
      s_.sent[key] = now;
    }
  }
  s_.funding_seen.insert_or_assign(row.id, normalised);
}

Raised Signals::connection_status(const std::string& error) {
  Raised out;
  MutexLock guard(mutex_);
  if (!error.empty() && error != s_.last_connection_error)
    out.push_back(make("connection", "Данные не обновлены полностью", error, std::nullopt));
  if (error.empty() && s_.last_connection_error)
    out.push_back(make("connection", "Данные снова доступны",
                       "Новые результаты получены; проверьте время обеих ног.", std::nullopt));
  s_.last_connection_error = error.empty() ? std::nullopt : std::optional<std::string>(error);
  return out;
}

void Signals::clear_routes() {
  MutexLock guard(mutex_);
  s_.holds.clear();
  s_.qualified.clear();
}

void Signals::reset() {
  MutexLock guard(mutex_);
  std::optional<std::string> connection = std::move(s_.last_connection_error);
  s_ = SignalState{};
  s_.last_connection_error = std::move(connection);
}

std::optional<Hold> Signals::hold(const std::string& route) {
  MutexLock guard(mutex_);
  auto it = s_.holds.find(route);
  if (it == s_.holds.end()) return std::nullopt;
  return it->second;
}

SignalState Signals::state() {
  MutexLock guard(mutex_);
  return s_;
}

}  // namespace qv::desk
