#include "paper/engine.hpp"

#include <algorithm>

#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/input.hpp"
#include "paper/rules.hpp"

namespace qv::paper {

namespace {

const char* const kRestartReason = "После перезапуска: проверьте позицию и возобновите входы вручную.";
const char* const kPauseReason = "Входы приостановлены. Цели выхода, funding и стоп продолжают контролироваться.";

Json& find_bot(Json& doc, const std::string& id) {
  for (Json& bot : doc["bots"])
    if (bot["id"] == id) return bot;
  throw UserError("Бот не найден.");
}

// A setting of the bot form: the caller's value when the key is given (even a
// null, which the number rules then refuse), otherwise the default.
Json setting(const Json& config, const char* key, const Json& fallback) {
  auto it = config.find(key);
  return it != config.end() ? *it : fallback;
}

std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

}  // namespace

bool is_symbol(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return std::find(SYMBOLS.begin(), SYMBOLS.end(), text) != SYMBOLS.end();
}

bool is_active(const Json& bot) {
  const Json& status = bot["status"];
  if (!status.is_string()) return false;
  const auto& text = status.get_ref<const std::string&>();
  return std::find(ACTIVE.begin(), ACTIVE.end(), text) != ACTIVE.end();
}

Json new_document() {
  return Json{{"version", 1},          {"initial", "1000"},      {"peak", "1000"}, {"max_drawdown", "0"},
              {"bots", Json::array()}, {"quotes", Json::object()}, {"events", Json::array()}, {"sequence", 0}};
}

Decimal num(const Json& value) {
  if (value.is_string()) return Decimal(value.get_ref<const std::string&>());
  if (value.is_number_integer()) return Decimal(value.get<std::int64_t>());
  throw std::runtime_error("paper document: decimal field is not a text");
}

Position position(const Json& bot) {
  Decimal qty = ZERO;
  Decimal cost = ZERO;
  for (const Json& lot : bot["lots"]) {
    Decimal q = num(lot["qty"]);
    qty = qty + q;
    cost = cost + q * num(lot["entry"]);
  }
  return {qty, qty.is_zero() ? ZERO : cost / qty};
}

Decimal unrealized(const Json& bot, const std::optional<Decimal>& mark) {
  Position p = position(bot);
  Decimal price = mark ? *mark : num(bot["mark"]);
  return p.qty * (price - p.average) * detail::sign(bot);
}

Decimal equity(const Json& bot, const std::optional<Decimal>& mark) {
  return num(bot["budget"]) + num(bot["realized"]) - num(bot["fees"]) + num(bot["funding"]) + unrealized(bot, mark);
}

Decimal account_capital(const Json& data) {
  Decimal capital = num(data["initial"]);
  for (const Json& bot : data["bots"]) capital = capital + (equity(bot) - num(bot["budget"]));
  return capital;
}

Decimal available(const Json& data) {
  Decimal settled = ZERO;
  Decimal allocated = ZERO;
  for (const Json& bot : data["bots"]) {
    if (bot["status"] == "stopped")
      settled = settled + (equity(bot) - num(bot["budget"]));
    else if (is_active(bot))
      allocated = allocated + num(bot["budget"]);
  }
  return num(data["initial"]) + settled - allocated;
}

namespace detail {

std::int64_t int_field(const Json& value) { return whole_number(value); }

Decimal sign(const Json& bot) { return bot["side"] == "short" ? Decimal(-1) : Decimal(1); }

Json& add_event(Json& doc, const Json& bot, const std::string& kind, std::int64_t time, Json fields) {
  std::int64_t id = doc["sequence"].get<std::int64_t>() + 1;
  doc["sequence"] = id;
  Json event{{"id", id}, {"bot_id", bot["id"]}, {"symbol", bot["symbol"]}, {"kind", kind}, {"time", time}};
  for (auto& [key, value] : fields.items()) event[key] = value;
  doc["events"].push_back(std::move(event));
  return doc["events"].back();
}

void check_fresh(const Json& quote, std::int64_t now_ms) {
  std::int64_t age = now_ms - int_field(quote.at("time"));
  if (age > MAX_GAP_MS || age < -5000) throw UserError(kStaleQuote);
}

Decimal fill_price(const Json& bot, const Json& quote, bool opening) {
  bool is_long = bot["side"] == "long";
  bool buy = is_long == opening;
  Decimal slippage = num(bot["slippage"]);
  return buy ? num(quote["ask"]) * (ONE + slippage) : num(quote["bid"]) * (ONE - slippage);
}

bool enter(Json& doc, Json& bot, const Json& quote, std::optional<std::int64_t> level) {
  Decimal price = fill_price(bot, quote, true);
  Decimal qty = num(bot["unit_qty"]);
  Decimal fee_rate = num(bot["fee_rate"]);
  Decimal leverage = num(bot["leverage"]);
  std::int64_t time = int_field(quote["time"]);

  Decimal notional = ZERO;
  for (const Json& lot : bot["lots"]) notional = notional + num(lot["qty"]) * num(lot["entry"]);
  notional = notional + qty * price;
  Decimal reserve = notional / leverage + notional * fee_rate;
  if (reserve + qty * price * fee_rate > Decimal("0.95") * equity(bot)) {
    bot["status"] = "paused";
    bot["reason"] = "Недостаточно виртуальной маржи: новые входы приостановлены.";
    add_event(doc, bot, "margin_pause", time);
    return false;
  }
  if ((position(bot).qty + qty) * num(quote["mark"]) > num(bot["budget"]) * leverage) {
    bot["status"] = "paused";
    bot["reason"] = "Достигнут лимит размера позиции.";
    return false;
  }
  Decimal fee = qty * price * fee_rate;
  bot["fees"] = (num(bot["fees"]) + fee).str();

  Json target = nullptr;
  Json level_value = nullptr;
  if (level) {
    Decimal offset = bot["side"] == "long" ? Decimal(*level + 1) : Decimal(*level - 1);
    target = (num(bot["lower"]) + num(bot["step"]) * offset).str();
    level_value = *level;
  }
  bot["lots"].push_back(Json{{"qty", qty.str()}, {"entry", price.str()}, {"level", level_value}, {"target", target}});
  add_event(doc, bot, "entry", time,
            Json{{"qty", qty.str()}, {"price", price.str()}, {"fee", fee.str()}, {"side", bot["side"]}});
  return true;
}

void exit_lot(Json& doc, Json& bot, std::size_t index, const Json& quote, const std::string& reason) {
  Json lot = bot["lots"][index];
  Decimal price = fill_price(bot, quote, false);
  Decimal qty = num(lot["qty"]);
  Decimal pnl = qty * (price - num(lot["entry"])) * sign(bot);
  Decimal fee = qty * price * num(bot["fee_rate"]);
  bot["realized"] = (num(bot["realized"]) + pnl).str();
  bot["fees"] = (num(bot["fees"]) + fee).str();
  bot["lots"].erase(index);
  add_event(doc, bot, "exit", int_field(quote["time"]),
            Json{{"qty", qty.str()}, {"price", price.str()}, {"fee", fee.str()}, {"pnl", pnl.str()}, {"reason", reason}});
}

void close_bot(Json& doc, Json& bot, const Json& quote, const std::string& reason) {
  while (!bot["lots"].empty()) exit_lot(doc, bot, 0, quote, reason);
  bot["status"] = "stopped";
  bot["reason"] = reason;
  add_event(doc, bot, "stopped", int_field(quote["time"]), Json{{"reason", reason}});
}

void update_account_drawdown(Json& doc) {
  Decimal capital = account_capital(doc);
  Decimal peak = std::max(num(doc["peak"]), capital);
  Decimal drawdown = peak > ZERO ? (peak - capital) / peak * Decimal(100) : ZERO;
  Decimal stored = num(doc["max_drawdown"]);
  // Keep the stored texts when they still hold, so an unchanged account stays byte-identical.
  if (peak > num(doc["peak"])) doc["peak"] = peak.str();
  if (drawdown > stored) doc["max_drawdown"] = drawdown.str();
}

}  // namespace detail

Engine::Engine(Store& store, Clock& clock) : store_(store), clock_(clock) {
  RecursiveMutexLock guard(lock_);
  Json loaded = store_.load();
  Json doc = loaded.is_null() ? new_document() : std::move(loaded);
  const Json defaults = new_document();
  for (auto& [key, value] : defaults.items())
    if (!doc.contains(key)) doc[key] = value;  // fields an older writer left out
  for (Json& bot : doc["bots"]) {
    if (!is_active(bot)) continue;
    bot["status"] = "paused";
    bot["incomplete"] = true;
    bot["reason"] = kRestartReason;
  }
  store_.save_text(text_.write(doc, doc["events"].size()));
  data_ = std::move(doc);
}

void Engine::fresh(const Json& quote) { detail::check_fresh(quote, clock_.wall_ms()); }

std::string Engine::create(const Json& config) {
  return mutate([&](Json& doc) -> std::string {
    using detail::int_field;
    static const std::array<std::string_view, 14> kKeys{
        "side",   "lower",    "upper",    "budget",   "cycles",   "levels",   "symbol",
        "fee_bps", "leverage", "stop_pct", "strategy", "take_pct", "interval_sec", "slippage_bps"};
    if (!config.is_object()) throw ParameterError();
    for (const auto& [key, value] : config.items())
      if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end()) throw UserError("Неизвестные параметры бота.");

    Json symbol = setting(config, "symbol", nullptr);
    if (!is_symbol(symbol)) throw UserError("Поддерживаются BTCUSDT, ETHUSDT, SOLUSDT.");
    const std::string& sym = symbol.get_ref<const std::string&>();
    if (!doc["quotes"].contains(sym)) throw UserError("Сначала загрузите рыночные данные.");
    const Json quote = doc["quotes"][sym];
    fresh(quote);
    if (doc["bots"].size() >= MAX_BOTS) throw UserError("Достигнут лимит 100 виртуальных ботов в этом журнале.");

    std::string strategy = text_of(setting(config, "strategy", nullptr));
    std::string side = text_of(setting(config, "side", nullptr));
    if ((strategy != "grid" && strategy != "dca") || (side != "long" && side != "short"))
      throw UserError("Некорректные стратегия или направление.");

    const Json& instrument = quote["instrument"];
    Decimal budget = bounded(setting(config, "budget", nullptr), 10, 1000000, "Капитал");
    if (budget > available(doc)) throw UserError("Недостаточно свободного виртуального капитала.");
    Decimal max_leverage = num(instrument["max_leverage"]);
    Bound leverage_high = max_leverage < Decimal(10) ? Bound(max_leverage) : Bound(10);
    Decimal leverage = bounded(setting(config, "leverage", nullptr), 1, leverage_high, "Плечо");
    Decimal stop_pct = bounded(setting(config, "stop_pct", nullptr), "0.1", 50, "Стоп по убытку");
    Decimal fee_rate = bounded(setting(config, "fee_bps", 6), 0, 100, "Комиссия, б.п.") / Decimal(10000);
    Decimal slippage = bounded(setting(config, "slippage_bps", 2), 0, 100, "Проскальзывание, б.п.") / Decimal(10000);
    Decimal lower = bounded(setting(config, "lower", nullptr), "0.00000001", "1e9", "Нижняя граница");
    Decimal upper = bounded(setting(config, "upper", nullptr), "0.00000001", "1e9", "Верхняя граница");
    if (!(lower < upper)) throw UserError("Верхняя граница должна быть выше нижней.");
    Decimal mark = num(quote["mark"]);
    if (!(lower < mark && mark < upper)) throw UserError("Текущая цена должна находиться внутри диапазона.");
    std::int64_t levels = integer(setting(config, "levels", 6), 2, 30, "Уровни");
    std::int64_t cycles = integer(setting(config, "cycles", 6), 1, 100, "Количество входов");
    std::int64_t interval_sec = integer(setting(config, "interval_sec", 300), 30, 86400, "Интервал, сек.");
    Decimal take_pct = bounded(setting(config, "take_pct", 1), "0.1", 100, "Цель прибыли, %");

    Decimal tick = num(instrument["tick_size"]);
    lower = floor_step(lower, tick);
    upper = floor_step(upper, tick);
    if (!(lower > ZERO && upper > lower && lower < mark && mark < upper))
      throw UserError("Границы после округления к шагу цены не подходят.");
    Decimal step = floor_step((upper - lower) / Decimal(levels), tick);
    if (strategy == "grid" && !(step > ZERO && step / upper > Decimal(2) * (fee_rate + slippage)))
      throw UserError("Шаг сетки слишком мал относительно комиссии и проскальзывания.");
    std::int64_t count = strategy == "grid" ? levels : cycles;
    Decimal unit_qty =
        floor_step(budget * leverage * Decimal("0.9") / Decimal(count) / upper, num(instrument["qty_step"]));
    if (unit_qty < num(instrument["min_qty"]) || unit_qty * lower < num(instrument["min_notional"]))
      throw UserError(
          "Суммы на один вход недостаточно для минимального ордера. Уменьшите число входов или увеличьте капитал.");
    if (unit_qty > num(instrument["max_market_qty"])) throw UserError("Размер одного входа превышает лимит инструмента.");

    std::int64_t time = int_field(quote["time"]);
    Json bot{{"id", uuid4_hex().substr(0, 12)},
             {"symbol", sym},
             {"strategy", strategy},
             {"side", side},
             {"budget", budget.str()},
             {"leverage", leverage.str()},
             {"stop_pct", stop_pct.str()},
             {"fee_rate", fee_rate.str()},
             {"slippage", slippage.str()},
             {"lower", lower.str()},
             {"upper", upper.str()},
             {"step", step.str()},
             {"levels", levels},
             {"unit_qty", unit_qty.str()},
             {"interval_sec", interval_sec},
             {"cycles", cycles},
             {"cycles_done", 0},
             {"take_pct", take_pct.str()},
             {"next_entry", time},
             {"status", "running"},
             {"reason", ""},
             {"lots", Json::array()},
             {"realized", "0"},
             {"fees", "0"},
             {"funding", "0"},
             {"mark", quote["mark"]},
             {"last_quote", quote},
             {"funding_cursor", time},
             {"funding_pending", nullptr},
             {"created", time},
             {"incomplete", false},
             {"funding_estimated", false},
             {"peak", budget.str()},
             {"max_drawdown", "0"},
             {"source", quote["source"]}};
    doc["bots"].push_back(std::move(bot));
    Json& stored = doc["bots"].back();
    detail::add_event(doc, stored, "created", time);
    if (strategy == "dca") {
      if (!detail::enter(doc, stored, quote, std::nullopt))
        throw UserError("Параметры не оставляют достаточно виртуальной маржи для входа.");
      stored["cycles_done"] = 1;
      stored["next_entry"] = time + interval_sec * 1000;
      if (cycles == 1) stored["status"] = "holding";
    }
    return stored["id"].get<std::string>();
  });
}

void Engine::control(const std::string& bot_id, const std::string& action) {
  mutate([&](Json& doc) {
    Json& bot = find_bot(doc, bot_id);
    if (bot["status"] == "stopped") throw UserError("Завершённого бота нельзя перезапустить. Создайте нового.");
    const std::string& sym = bot["symbol"].get_ref<const std::string&>();
    Json quote = doc["quotes"].contains(sym) ? doc["quotes"][sym] : Json();
    if (action == "pause") {
      bot["status"] = "paused";
      bot["reason"] = kPauseReason;
    } else if (action == "resume" || action == "close") {
      if (quote.is_null()) throw UserError(detail::kStaleQuote);
      fresh(quote);
      if (!bot["funding_pending"].is_null()) throw UserError("Сначала дождитесь опубликованной ставки funding.");
      if (action == "close") {
        detail::close_bot(doc, bot, quote, "Закрыто пользователем");
      } else {
        bool done = bot["strategy"] == "dca" && bot["cycles_done"].get<std::int64_t>() >= bot["cycles"].get<std::int64_t>();
        bot["status"] = done ? "holding" : "running";
        bot["reason"] = "";
        bot["last_quote"] = quote;
        bot["next_entry"] = detail::int_field(quote["time"]) + bot["interval_sec"].get<std::int64_t>() * 1000;
      }
    } else {
      throw UserError("Неизвестная команда.");
    }
    detail::add_event(doc, bot, action, clock_.wall_ms());
  });
}

void Engine::set_initial(const Json& amount) {
  mutate([&](Json& doc) {
    if (!doc["bots"].empty()) throw UserError("Начальный баланс можно менять только до создания первого бота.");
    Decimal value = bounded(amount, 10, 1000000, "Начальный баланс");
    doc["initial"] = value.str();
    doc["peak"] = value.str();
  });
}

Json Engine::snapshot() {
  RecursiveMutexLock guard(lock_);
  // Copy everything but the log, whose tail alone is shown.
  Json snap = Json::object();
  for (const auto& [key, value] : data_.items()) {
    if (key != "events") {
      snap[key] = value;
      continue;
    }
    Json tail = Json::array();
    std::size_t from = value.size() > SNAPSHOT_EVENTS ? value.size() - SNAPSHOT_EVENTS : 0;
    for (std::size_t i = from; i < value.size(); ++i) tail.push_back(value[i]);
    snap[key] = std::move(tail);
  }
  for (Json& bot : snap["bots"]) {
    Position p = position(bot);
    Decimal u = unrealized(bot);
    Decimal e = equity(bot);
    bot["qty"] = p.qty.str();
    bot["average"] = p.average.str();
    bot["unrealized"] = u.str();
    bot["equity"] = e.str();
    bot["pnl"] = (e - num(bot["budget"])).str();
    bot["margin"] = (p.qty * p.average / num(bot["leverage"])).str();
  }
  Decimal capital = account_capital(snap);
  snap["capital"] = capital.str();
  snap["pnl"] = (capital - num(snap["initial"])).str();
  snap["available"] = available(snap).str();
  snap["now"] = clock_.wall_ms();
  snap["mode"] = "paper";
  Json symbols = Json::array();
  for (auto s : SYMBOLS) symbols.push_back(std::string(s));
  snap["symbols"] = std::move(symbols);
  return snap;
}

Json Engine::export_events() {
  RecursiveMutexLock guard(lock_);
  return data_["events"];
}

}  // namespace qv::paper
