#include "desk/records.hpp"

#include "core/errors.hpp"
#include "core/input.hpp"

namespace qv::desk {

namespace {

// Stored decimals are texts in plain form; a restored payload may carry numbers.
Decimal decimal_of(const Json& value) {
  if (value.is_string()) return Decimal(value.get_ref<const std::string&>());
  return dec(value);
}

std::optional<Decimal> optional_decimal(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return decimal_of(*it);
}

std::string text_of(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t time_of(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number()) return static_cast<std::int64_t>(value.get<double>());
  if (value.is_string()) return decimal_of(value).to_int64();
  return 0;
}

bool flag_of(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

Json optional_text(const std::optional<Decimal>& value) { return value ? Json(value->str()) : Json(nullptr); }

}  // namespace

std::optional<DepthFigures> DepthFigures::from_json(const Json& depth) {
  if (!depth.is_object()) return std::nullopt;
  DepthFigures d;
  d.checked_at = depth.contains("checked_at") ? time_of(depth["checked_at"]) : 0;
  d.qty = optional_decimal(depth, "qty").value_or(ZERO);
  d.buy_cost = optional_decimal(depth, "buy_cost").value_or(ZERO);
  d.sell_proceeds = optional_decimal(depth, "sell_proceeds").value_or(ZERO);
  d.fees = optional_decimal(depth, "fees").value_or(ZERO);
  d.result = optional_decimal(depth, "result").value_or(ZERO);
  d.spread_pct = optional_decimal(depth, "spread_pct");
  return d;
}

std::string route_key(const std::string& kind, const std::string& symbol, const std::string& buy,
                      const std::string& sell) {
  return kind + ":" + symbol + ":" + buy + ":" + sell;
}

std::string leg_venue(const std::string& leg) { return leg.substr(0, leg.find(':')); }

Json DeskRow::to_json() const {
  Json out = source;
  out["symbol"] = symbol;  // in place: the source's own values, ":spot" labels included
  out["buy"] = buy;
  out["sell"] = sell;
  out["kind"] = kind;
  out["id"] = id;
  out["observed_at"] = observed_at;
  out["budget"] = budget;
  out["buy_fee_bps"] = buy_fee_bps;
  out["sell_fee_bps"] = sell_fee_bps;
  out["confirmed"] = confirmed;
  if (has_funding) {
    out["funding"] = funding;
    out["funding_net_hourly"] = optional_text(funding_net_hourly);
  }
  return out;
}

DeskRow DeskRow::from_json(const Json& payload) {
  if (!payload.is_object()) throw std::runtime_error("desk row: not an object");
  DeskRow row;
  row.source = payload;
  row.kind = text_of(payload, "kind");
  row.id = text_of(payload, "id");
  row.symbol = text_of(payload, "symbol");
  row.buy = text_of(payload, "buy");
  row.sell = text_of(payload, "sell");
  row.observed_at = payload.contains("observed_at") ? time_of(payload["observed_at"]) : 0;
  row.budget = text_of(payload, "budget");
  row.buy_fee_bps = text_of(payload, "buy_fee_bps");
  row.sell_fee_bps = text_of(payload, "sell_fee_bps");
  row.confirmed = flag_of(payload, "confirmed");
  row.anomaly = flag_of(payload, "anomaly");
  if (auto it = payload.find("depth"); it != payload.end()) row.depth = DepthFigures::from_json(*it);
  if (payload.contains("funding")) {
    row.has_funding = true;
    row.funding = payload["funding"];
    row.funding_net_hourly = optional_decimal(payload, "funding_net_hourly");
  }
  return row;
}

Json DeskEvent::payload() const {
  return Json{{"kind", kind}, {"title", title}, {"text", text}, {"route", route ? Json(*route) : Json(nullptr)}};
}

Json DeskEvent::to_json() const {
  Json out{{"id", id}, {"time", time}};
  const Json stored = payload();
  for (const auto& [key, value] : stored.items()) out[key] = value;
  return out;
}

Json Review::to_json() const {
  return Json{{"time", time},
              {"source", "manual-user-review"},
              {"note", note},
              {"identity", identity},
              {"inventory", inventory},
              {"network", network},
              {"deposit_withdrawal", deposit_withdrawal}};
}

Review Review::from_json(const Json& payload) {
  Review r;
  r.time = payload.contains("time") ? time_of(payload["time"]) : 0;
  r.note = text_of(payload, "note");
  r.identity = flag_of(payload, "identity");
  r.inventory = flag_of(payload, "inventory");
  r.network = flag_of(payload, "network");
  r.deposit_withdrawal = flag_of(payload, "deposit_withdrawal");
  return r;
}

Json Position::to_json() const {
  Json out = Json::object();
  out["id"] = id;
  out["route"] = route;
  out["symbol"] = symbol;
  out["buy"] = buy;
  out["sell"] = sell;
  out["qty"] = qty.str();
  out["buy_entry"] = buy_entry.str();
  out["sell_entry"] = sell_entry.str();
  out["entry_fees"] = entry_fees.str();
  out["opened"] = opened;
  out["closed"] = closed ? Json(*closed) : Json(nullptr);
  out["note"] = note;
  out["source"] = "manual-journal";
  out["result"] = optional_text(result);
  if (settlement) {
    out["buy_exit"] = settlement->buy_exit.str();
    out["sell_exit"] = settlement->sell_exit.str();
    out["exit_fees"] = settlement->exit_fees.str();
    out["funding_net"] = settlement->funding_net.str();
    out["other_costs"] = settlement->other_costs.str();
    out["gross_pnl"] = settlement->gross_pnl.str();
  }
  return out;
}

Position Position::from_json(const Json& payload) {
  if (!payload.is_object()) throw std::runtime_error("journal position: not an object");
  Position p;
  p.id = text_of(payload, "id");
  p.route = text_of(payload, "route");
  p.symbol = text_of(payload, "symbol");
  p.buy = text_of(payload, "buy");
  p.sell = text_of(payload, "sell");
  p.qty = decimal_of(payload.at("qty"));
  p.buy_entry = decimal_of(payload.at("buy_entry"));
  p.sell_entry = decimal_of(payload.at("sell_entry"));
  p.entry_fees = optional_decimal(payload, "entry_fees").value_or(ZERO);
  p.opened = payload.contains("opened") ? time_of(payload["opened"]) : 0;
  if (auto it = payload.find("closed"); it != payload.end() && !it->is_null()) p.closed = time_of(*it);
  p.note = text_of(payload, "note");
  p.result = optional_decimal(payload, "result");
  if (payload.contains("gross_pnl")) {
    Settlement s;
    s.buy_exit = decimal_of(payload.at("buy_exit"));
    s.sell_exit = decimal_of(payload.at("sell_exit"));
    s.exit_fees = optional_decimal(payload, "exit_fees").value_or(ZERO);
    s.funding_net = optional_decimal(payload, "funding_net").value_or(ZERO);
    s.other_costs = optional_decimal(payload, "other_costs").value_or(ZERO);
    s.gross_pnl = decimal_of(payload.at("gross_pnl"));
    p.settlement = s;
  }
  return p;
}

}  // namespace qv::desk
