#include "desk/projection.hpp"

#include <optional>

#include "core/errors.hpp"
#include "core/input.hpp"

namespace qv::desk {

namespace {

const char* const PRICE_LOW = "0.000000000001";
const char* const LIMIT = "1000000000";

const Json& field(const Json& raw, const char* key) {
  static const Json missing;
  auto it = raw.find(key);
  return it != raw.end() ? *it : missing;
}

bool given(const Json& value) { return !value.is_null() && !(value.is_string() && value.get_ref<const std::string&>().empty()); }

Decimal optional_amount(const Json& raw, const char* key, const char* low, const char* high) {
  const Json& value = field(raw, key);
  return amount(value.is_null() ? Json("0") : value, low, high);
}

}  // namespace

Json cycle_projection(const Json& raw) {
  if (!raw.is_object()) throw ParameterError();
  const Decimal qty = amount(field(raw, "qty"), PRICE_LOW, LIMIT);
  const Decimal buy_entry = amount(field(raw, "buy_entry"), PRICE_LOW, LIMIT);
  const Decimal sell_entry = amount(field(raw, "sell_entry"), PRICE_LOW, LIMIT);
  const Decimal buy_fee = optional_amount(raw, "buy_fee_bps", "0", "100");
  const Decimal sell_fee = optional_amount(raw, "sell_fee_bps", "0", "100");
  const Decimal funding_net = optional_amount(raw, "funding_net", "-1000000000", LIMIT);
  const Decimal other_costs = optional_amount(raw, "other_costs", "0", LIMIT);
  std::optional<Decimal> buy_exit, sell_exit;
  if (given(field(raw, "buy_exit"))) buy_exit = amount(field(raw, "buy_exit"), PRICE_LOW, LIMIT);
  if (given(field(raw, "sell_exit"))) sell_exit = amount(field(raw, "sell_exit"), PRICE_LOW, LIMIT);
  const Decimal per_period = optional_amount(raw, "funding_per_period", "-1000000000", LIMIT);

  const Decimal fb = buy_fee / Decimal(10000);
  const Decimal fs = sell_fee / Decimal(10000);
  const Decimal entry_fees = qty * (buy_entry * fb + sell_entry * fs);
  const Decimal entry_basis = (sell_entry - buy_entry) * qty;
  const bool exits = buy_exit && sell_exit;
  std::optional<Decimal> exit_fees, gross, result;
  if (exits) {
    exit_fees = qty * (*buy_exit * fb + *sell_exit * fs);
    gross = qty * (*buy_exit - buy_entry + sell_entry - *sell_exit);
    result = *gross - entry_fees - *exit_fees + funding_net - other_costs;
  }
  // Without exits the exit fee is estimated at the entry prices.
  const Decimal costs = entry_fees + (exits ? *exit_fees : entry_fees) + other_costs;
  Json breakeven = nullptr;
  if (per_period > ZERO) breakeven = (costs / per_period).to_integral(Rounding::Ceiling).to_int64();

  Json out = Json::object();
  out["entry_fees"] = entry_fees.str();
  out["entry_basis"] = entry_basis.str();
  out["funding_net"] = funding_net.str();
  out["other_costs"] = other_costs.str();
  out["cycle_result"] = result ? Json(result->str()) : Json(nullptr);
  out["exit_fees"] = exit_fees ? Json(exit_fees->str()) : Json(nullptr);
  out["note"] = "Сценарий при заданных выходах, funding и расходах. Исполнение и ограничение убытка не гарантированы.";
  if (exits) out["gross_pnl"] = gross->str();
  out["breakeven_periods"] = breakeven;
  out["breakeven_assumption"] =
      "Неизменное чистое поступление за период; без движения базиса. Пока выходы не заданы, комиссия выхода оценена "
      "по ценам входа.";
  return out;
}

}  // namespace qv::desk
