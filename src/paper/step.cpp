// The per-quote simulation step: quote validation, then for every active bot of
// the symbol the source check, gap detection, funding, drawdown, the capital
// stop and the grid or DCA rules.
#include <algorithm>
#include <vector>

#include "core/errors.hpp"
#include "core/input.hpp"
#include "paper/engine.hpp"
#include "paper/rules.hpp"

namespace qv::paper {

namespace {

using detail::int_field;

const Json& field(const Json& object, const char* key) {
  static const Json missing;
  if (!object.is_object()) return missing;
  auto it = object.find(key);
  return it != object.end() ? *it : missing;
}

const char* const kWaitingFunding = "Ожидание опубликованной ставки funding. Исполнения приостановлены.";

// Applies the published settlements the bot has passed; false while a
// settlement the previous quote announced is due but not yet published.
bool funding_rule(Json& doc, Json& bot, const Json& quote) {
  const Json old = bot["last_quote"];
  const Json pending = bot["funding_pending"];
  std::int64_t now = int_field(quote["time"]);
  Decimal estimate_mark = pending.is_null() ? num(old["mark"]) : num(pending["mark"]);

  std::vector<const Json*> events;
  for (const Json& event : field(quote, "funding_events")) events.push_back(&event);
  std::stable_sort(events.begin(), events.end(),
                   [](const Json* a, const Json* b) { return int_field((*a)["time"]) < int_field((*b)["time"]); });

  Decimal qty = position(bot).qty;
  std::int64_t cursor = int_field(bot["funding_cursor"]);
  for (const Json* event : events) {
    std::int64_t t = int_field((*event)["time"]);
    if (t <= cursor || t > now) continue;
    Decimal payment = -qty * estimate_mark * num((*event)["rate"]) * detail::sign(bot);
    bot["funding"] = (num(bot["funding"]) + payment).str();
    cursor = t;
    bot["funding_cursor"] = t;
    if (!qty.is_zero()) {
      bot["funding_estimated"] = true;
      detail::add_event(doc, bot, "funding", t,
                        Json{{"amount", payment.str()}, {"rate", (*event)["rate"]}, {"estimated", true}});
    }
  }

  std::int64_t expected = 0;
  if (!pending.is_null())
    expected = int_field(pending["time"]);
  else if (const Json& next = field(old, "next_funding"); !next.is_null())
    expected = int_field(next);
  if (expected != 0 && expected <= now && cursor < expected) {
    if (pending.is_null()) bot["funding_pending"] = Json{{"time", expected}, {"mark", old["mark"]}};
    bot["reason"] = kWaitingFunding;
    return false;
  }
  bot["funding_pending"] = nullptr;
  const std::string& reason = bot["reason"].get_ref<const std::string&>();
  if (reason.rfind("Ожидание опубликованной", 0) == 0) bot["reason"] = "";
  return true;
}

void track_drawdown(Json& bot) {
  Decimal e = equity(bot);
  Decimal stored_peak = num(bot["peak"]);
  Decimal peak = e > stored_peak ? e : stored_peak;
  if (e > stored_peak) bot["peak"] = e.str();
  Decimal drawdown = peak > ZERO ? (peak - e) / peak * Decimal(100) : ZERO;
  if (drawdown > num(bot["max_drawdown"])) bot["max_drawdown"] = drawdown.str();
}

bool in_range(const Json& bot, const Decimal& mark) {
  return num(bot["lower"]) <= mark && mark <= num(bot["upper"]);
}

void grid_step(Json& doc, Json& bot, const Json& quote, const Json& previous) {
  bool is_long = bot["side"] == "long";
  Decimal executable = num(quote[is_long ? "bid" : "ask"]);
  for (std::size_t i = 0; i < bot["lots"].size();) {
    Decimal target = num(bot["lots"][i]["target"]);
    if (is_long ? executable >= target : executable <= target)
      detail::exit_lot(doc, bot, i, quote, "Цель уровня Grid");
    else
      ++i;
  }
  if (bot["status"] != "running" || !in_range(bot, num(quote["mark"]))) return;

  std::int64_t levels = bot["levels"].get<std::int64_t>();
  Decimal lower = num(bot["lower"]);
  Decimal step = num(bot["step"]);
  Decimal old_ask = num(previous["ask"]), new_ask = num(quote["ask"]);
  Decimal old_bid = num(previous["bid"]), new_bid = num(quote["bid"]);
  for (std::int64_t k = 0; k < levels; ++k) {
    std::int64_t level = is_long ? levels - 1 - k : k + 1;
    Decimal price = lower + step * Decimal(level);
    bool crossed = is_long ? (old_ask > price && price >= new_ask) : (old_bid < price && price <= new_bid);
    if (!crossed) continue;
    bool held = std::any_of(bot["lots"].begin(), bot["lots"].end(),
                            [&](const Json& lot) { return lot["level"] == level; });
    if (held) continue;
    if (!detail::enter(doc, bot, quote, level)) break;
  }
}

void dca_step(Json& doc, Json& bot, const Json& quote) {
  bool is_long = bot["side"] == "long";
  Decimal executable = num(quote[is_long ? "bid" : "ask"]);
  Position p = position(bot);
  Decimal target = p.average * (ONE + num(bot["take_pct"]) / Decimal(100) * detail::sign(bot));
  if (!p.qty.is_zero() && (is_long ? executable >= target : executable <= target)) {
    detail::close_bot(doc, bot, quote, "Цель DCA по средней цене");
    return;
  }
  std::int64_t now = int_field(quote["time"]);
  if (bot["status"] != "running" || now < int_field(bot["next_entry"]) || !in_range(bot, num(quote["mark"]))) return;
  if (!detail::enter(doc, bot, quote, std::nullopt)) return;
  std::int64_t done = bot["cycles_done"].get<std::int64_t>() + 1;
  bot["cycles_done"] = done;
  bot["next_entry"] = now + bot["interval_sec"].get<std::int64_t>() * 1000;
  if (done >= bot["cycles"].get<std::int64_t>()) {
    bot["status"] = "holding";
    bot["reason"] = "Все входы выполнены. Ожидание цели или ручного закрытия.";
  }
}

void bot_step(Json& doc, Json& bot, const Json& quote) {
  if (quote["source"] != bot["source"]) throw UserError("Нельзя смешивать демонстрационные и биржевые данные.");
  const Json previous = bot["last_quote"];
  std::int64_t now = int_field(quote["time"]);
  std::int64_t gap = now - int_field(previous["time"]);
  bot["mark"] = quote["mark"];
  if (gap > MAX_GAP_MS) {
    bot["status"] = "paused";
    bot["incomplete"] = true;
    bot["reason"] = "Пропуск котировок более 30 секунд. Входы на паузе; история пути цены неполная.";
    detail::add_event(doc, bot, "data_gap", now, Json{{"gap_ms", gap}});
  }
  bool ready = funding_rule(doc, bot, quote);
  track_drawdown(bot);
  if (ready) {
    Position p = position(bot);
    Decimal exit_price = detail::fill_price(bot, quote, false);
    Decimal close_estimate = num(bot["budget"]) + num(bot["realized"]) - num(bot["fees"]) + num(bot["funding"]) +
                             p.qty * (exit_price - p.average) * detail::sign(bot) -
                             p.qty * exit_price * num(bot["fee_rate"]);
    Decimal floor = num(bot["budget"]) * (ONE - num(bot["stop_pct"]) / Decimal(100));
    if (!p.qty.is_zero() && close_estimate <= floor)
      detail::close_bot(doc, bot, quote, "Стоп по убытку капитала бота");
    else if (bot["strategy"] == "grid")
      grid_step(doc, bot, quote, previous);
    else
      dca_step(doc, bot, quote);
  }
  bot["last_quote"] = quote;
}

}  // namespace

namespace detail {

bool apply_quote(Json& doc, const Json& quote) {
  const std::string& symbol = quote["symbol"].get_ref<const std::string&>();
  Json& quotes = doc["quotes"];
  if (quotes.contains(symbol) && int_field(quotes[symbol]["time"]) >= int_field(quote["time"])) return false;
  quotes[symbol] = quote;
  for (Json& bot : doc["bots"])
    if (bot["symbol"] == symbol && is_active(bot)) bot_step(doc, bot, quote);
  return true;
}

}  // namespace detail

void Engine::validate_quote(const Json& quote) {
  const Json& source = field(quote, "source");
  if (!is_symbol(field(quote, "symbol")) || !(source == "bybit" || source == "demo"))
    throw UserError("Неподдерживаемый источник котировки.");
  fresh(quote);
  for (const char* name : {"mark", "last", "bid", "ask"}) bounded(field(quote, name), "0.00000001", "1e9", name);
  if (num(quote["bid"]) > num(quote["ask"])) throw UserError("Некорректный bid/ask.");
  const Json& instrument = field(quote, "instrument");
  for (const char* name : {"tick_size", "qty_step", "min_qty", "max_market_qty", "max_leverage"})
    bounded(field(instrument, name), "0.00000001", "1e9", name);
  bounded(field(instrument, "min_notional"), 0, "1e9", "min_notional");
  for (const Json& event : field(quote, "funding_events")) {
    bounded(field(event, "rate"), "-0.1", "0.1", "Funding");
    integer(field(event, "time"), 1, "1e15", "Время funding");
  }
}

bool Engine::feed(const Json& quote) {
  validate_quote(quote);
  return mutate([&](Json& doc) { return detail::apply_quote(doc, quote); });
}

}  // namespace qv::paper
