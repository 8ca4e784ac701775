#include "futures/risk.hpp"

#include <set>
#include <string>

#include "core/decimal.hpp"
#include "core/errors.hpp"
#include "core/input.hpp"

namespace qv::futures {

namespace {

const Json& input(const Json& raw, const char* key, const Json& fallback) {
  auto it = raw.find(key);
  return it == raw.end() ? fallback : *it;
}

}  // namespace

Json risk_position(const Json& raw) {
  static const std::set<std::string> kKeys{"risk", "side", "stop", "entry", "fee_bps", "leverage", "slippage_bps"};
  if (!raw.is_object()) throw UserError("Неизвестные параметры расчёта.");
  for (const auto& [key, value] : raw.items())
    if (!kKeys.contains(key)) throw UserError("Неизвестные параметры расчёта.");

  // A missing required number reads as null and is refused like one.
  static const Json missing = nullptr;
  const Decimal entry = bounded(input(raw, "entry", missing), "1e-12", "1e9", "Цена входа");
  const Decimal stop = bounded(input(raw, "stop", missing), "1e-12", "1e9", "Цена стопа");
  const Decimal risk = bounded(input(raw, "risk", missing), ".01", "1e8", "Допустимый убыток");
  const Decimal ten_thousand(10000);
  const Decimal fee = bounded(input(raw, "fee_bps", Json(6)), 0, 100, "Комиссия") / ten_thousand;
  const Decimal slippage = bounded(input(raw, "slippage_bps", Json(2)), 0, 100, "Проскальзывание") / ten_thousand;
  const std::int64_t leverage = integer(input(raw, "leverage", Json(1)), 1, 10, "Плечо");

  const Json side = input(raw, "side", Json("long"));  // a copy: the default is a temporary
  const bool long_side = side == "long";
  if ((!long_side && side != "short") || (long_side && !(stop < entry)) || (!long_side && !(stop > entry)))
    throw UserError("Для Long стоп должен быть ниже входа, для Short — выше.");

  const Decimal costs = (entry + stop) * (fee + slippage);
  const Decimal loss_per_unit = (entry - stop).abs() + costs;
  const Decimal qty = risk / loss_per_unit;
  const Decimal notional = qty * entry;
  return Json{{"qty", qty.str()},
              {"notional", notional.str()},
              {"margin_estimate", (notional / Decimal(leverage)).str()},
              {"risk", risk.str()},
              {"cost_estimate", (qty * (entry + stop) * (fee + slippage)).str()},
              {"note",
               "До округления к шагу инструмента, funding и скачка через стоп. Маржа — оценка; цена ликвидации не "
               "рассчитывается."}};
}

}  // namespace qv::futures
