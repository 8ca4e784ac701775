#include "paper/shape.hpp"

#include <initializer_list>

#include "core/decimal.hpp"

namespace qv::paper {

namespace {

const Json* field(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A decimal as the engine writes it (a text), or a whole number.
bool decimal(const Json* value) {
  if (value == nullptr) return false;
  if (value->is_number_integer()) return true;
  if (!value->is_string()) return false;
  try {
    return Decimal(value->get_ref<const std::string&>()).is_finite();
  } catch (const std::exception&) {
    return false;
  }
}

bool whole(const Json* value) { return value != nullptr && value->is_number_integer(); }
bool text(const Json* value) { return value != nullptr && value->is_string(); }

bool all(const Json& object, std::initializer_list<const char*> keys, bool (*kind)(const Json*)) {
  for (const char* key : keys)
    if (!kind(field(object, key))) return false;
  return true;
}

bool quote(const Json* q) {
  if (q == nullptr || !q->is_object()) return false;
  const Json* instrument = field(*q, "instrument");
  return all(*q, {"symbol", "source"}, text) && whole(field(*q, "time")) &&
         all(*q, {"last", "mark", "bid", "ask"}, decimal) && instrument != nullptr && instrument->is_object() &&
         all(*instrument, {"tick_size", "qty_step", "min_qty", "min_notional", "max_market_qty", "max_leverage"},
             decimal);
}

bool lot(const Json& l) {
  if (!l.is_object() || !all(l, {"qty", "entry"}, decimal)) return false;
  const Json* level = field(l, "level");
  const Json* target = field(l, "target");
  return level != nullptr && (level->is_null() || level->is_number_integer()) && target != nullptr &&
         (target->is_null() || decimal(target));
}

bool bot(const Json& b) {
  if (!b.is_object()) return false;
  if (!all(b, {"id", "symbol", "strategy", "side", "status", "reason", "source"}, text)) return false;
  if (!all(b, {"budget", "leverage", "stop_pct", "fee_rate", "slippage", "lower", "upper", "step", "unit_qty",
               "take_pct", "realized", "fees", "funding", "peak", "max_drawdown", "mark"},
           decimal))
    return false;
  if (!all(b, {"levels", "interval_sec", "cycles", "cycles_done", "next_entry", "funding_cursor", "created"}, whole))
    return false;
  for (const char* flag : {"incomplete", "funding_estimated"}) {
    const Json* v = field(b, flag);
    if (v == nullptr || !v->is_boolean()) return false;
  }
  const Json* pending = field(b, "funding_pending");
  if (pending == nullptr || !(pending->is_null() || pending->is_object())) return false;
  const Json* lots = field(b, "lots");
  if (lots == nullptr || !lots->is_array()) return false;
  for (const Json& l : *lots)
    if (!lot(l)) return false;
  return quote(field(b, "last_quote"));
}

}  // namespace

bool well_formed(const Json& doc) {
  if (!doc.is_object()) return false;
  // Top-level fields an older writer left out get their defaults; present ones must hold.
  for (const char* key : {"initial", "peak", "max_drawdown"})
    if (doc.contains(key) && !decimal(field(doc, key))) return false;
  if (doc.contains("sequence") && !whole(field(doc, "sequence"))) return false;
  const Json* bots = field(doc, "bots");
  if (bots == nullptr || !bots->is_array()) return false;
  for (const Json& b : *bots)
    if (!bot(b)) return false;
  if (const Json* quotes = field(doc, "quotes")) {
    if (!quotes->is_object()) return false;
    for (const auto& [symbol, q] : quotes->items())
      if (!quote(&q)) return false;
  }
  if (const Json* events = field(doc, "events")) {
    if (!events->is_array()) return false;
    for (const Json& e : *events)
      if (!e.is_object()) return false;
  }
  return true;
}

}  // namespace qv::paper
