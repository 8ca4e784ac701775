#include "desk/settings.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "core/errors.hpp"
#include "core/input.hpp"
#include "venues/registry.hpp"

namespace qv::desk {

namespace {

Json venue_list() {
  Json list = Json::array();
  for (auto key : venues::EXCHANGES) list.push_back(std::string(key));
  return list;
}

Json fee_defaults(const char* value) {
  Json fees = Json::object();
  for (auto key : venues::EXCHANGES) fees[std::string(key)] = value;
  return fees;
}

Json fees_json(const FeeMap& fees) {
  Json out = Json::object();
  for (const auto& [venue, bps] : fees) out[venue] = bps.str();
  return out;
}

Json texts_json(const std::vector<std::string>& items) { return Json(items); }

std::vector<std::string> texts(const Json& list) { return list.get<std::vector<std::string>>(); }

bool contains(const std::vector<std::string>& items, std::string_view item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// `[A-Z0-9]{2,25}USDT`, the whole text.
bool symbol_text(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& s = value.get_ref<const std::string&>();
  if (s.size() < 6 || s.size() > 29 || !s.ends_with("USDT")) return false;
  return std::all_of(s.begin(), s.end() - 4, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// Characters, not bytes: the limit reads as the user counts.
std::size_t characters(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

void venue_keys(const Json& value) {
  if (!value.is_array()) throw UserError("Проверьте биржи.");
  for (const Json& item : value)
    if (item.is_structured()) throw ParameterError();  // such items cannot be compared for repeats
  std::set<std::string> seen;
  for (const Json& item : value) {
    if (!item.is_string() || !venues::is_exchange(item.get_ref<const std::string&>()) ||
        !seen.insert(item.get<std::string>()).second)
      throw UserError("Проверьте биржи.");
  }
}

void symbol_list(const Json& value, std::size_t limit) {
  if (!value.is_array() || value.size() > limit || !std::all_of(value.begin(), value.end(), symbol_text))
    throw UserError("Выберите до 8 контрактов; тикеры должны оканчиваться USDT.");
}

std::int64_t seconds(const Json& value, std::int64_t low, std::int64_t high) {
  const Decimal d = amount(value, low, high);
  if (d != d.to_integral(Rounding::Down)) throw UserError("Ожидалось целое число секунд.");
  return d.to_int64();
}

FeeMap fee_map(const Json& value) {
  static const std::set<std::string> all(venues::EXCHANGES.begin(), venues::EXCHANGES.end());
  std::set<std::string> keys;
  if (value.is_object())
    for (const auto& [key, _] : value.items()) keys.insert(key);
  if (!value.is_object() || keys != all) throw UserError("Нужен профиль комиссий всех бирж.");
  FeeMap fees;
  for (const auto& [key, fee] : value.items()) {
    if (fee.is_structured()) throw ParameterError();
    fees.emplace_back(key, amount(fee, "0", "100"));
  }
  return fees;
}

Decimal find_fee(const FeeMap& fees, std::string_view venue) {
  for (const auto& [key, bps] : fees)
    if (key == venue) return bps;
  return ZERO;
}

}  // namespace

const Json& DEFAULTS() {
  static const Json defaults = [] {
    Json d = Json::object();
    d["mode"] = "futures";
    d["budget"] = "1000";
    d["symbols"] = Json::array({"BTCUSDT", "ETHUSDT", "SOLUSDT"});
    d["exchanges"] = Json::array({"bybit", "binance", "okx"});
    d["buy_exchanges"] = venue_list();
    d["sell_exchanges"] = venue_list();
    d["blacklist"] = Json::array();
    d["favorites"] = Json::array();
    d["only_favorites"] = false;
    d["hide_unconfirmed"] = true;
    d["min_result"] = "0";
    d["min_notional"] = "0";
    d["interval_sec"] = 30;
    d["spot_fees"] = fee_defaults("10");
    d["future_fees"] = fee_defaults("6");
    d["alert_min_result"] = "1";
    d["alert_hold_sec"] = 15;
    d["alert_cooldown_sec"] = 300;
    d["alert_disappear"] = true;
    d["alert_funding_change_bps"] = "1";
    d["scenario"] = "prefunded";
    return d;
  }();
  return defaults;
}

DeskConfig settings(const Json& raw) {
  if (!raw.is_object()) throw UserError("Неизвестные настройки Quorvantis.");
  for (const auto& [key, _] : raw.items())
    if (std::find(CONFIG_KEYS.begin(), CONFIG_KEYS.end(), key) == CONFIG_KEYS.end())
      throw UserError("Неизвестные настройки Quorvantis.");
  Json doc = DEFAULTS();
  for (const auto& [key, value] : raw.items()) doc[key] = value;

  DeskConfig c;
  const Json& mode = doc["mode"];
  const Json& scenario = doc["scenario"];
  if (!(mode == "spot" || mode == "futures") || !(scenario == "prefunded" || scenario == "transfer"))
    throw UserError("Неизвестный сценарий.");
  c.mode = mode.get<std::string>();
  c.scenario = scenario.get<std::string>();

  for (const char* key : {"exchanges", "buy_exchanges", "sell_exchanges"}) venue_keys(doc[key]);
  c.exchanges = texts(doc["exchanges"]);
  c.buy_exchanges = texts(doc["buy_exchanges"]);
  c.sell_exchanges = texts(doc["sell_exchanges"]);
  if (c.exchanges.empty() || (c.mode == "spot" && c.exchanges.size() < 2))
    throw UserError("Для спота нужны две биржи.");
  if (c.mode == "futures")
    for (const std::string& venue : c.exchanges)
      if (venue != "bybit" && venue != "binance" && venue != "okx") throw UserError("Фьючерсы: Bybit, Binance, OKX.");

  symbol_list(doc["symbols"], 8);
  symbol_list(doc["blacklist"], 100);
  c.symbols = texts(doc["symbols"]);
  c.blacklist = texts(doc["blacklist"]);
  if (c.symbols.empty()) throw UserError("Выберите хотя бы один контракт.");

  const Json& favorites = doc["favorites"];
  if (!favorites.is_array() || favorites.size() > 100 ||
      !std::all_of(favorites.begin(), favorites.end(),
                   [](const Json& f) { return f.is_string() && characters(f.get_ref<const std::string&>()) <= 180; }))
    throw UserError("Проверьте избранное.");
  c.favorites = texts(favorites);

  for (const char* key : {"only_favorites", "hide_unconfirmed", "alert_disappear"})
    if (!doc[key].is_boolean()) throw UserError("Ожидался переключатель.");
  c.only_favorites = doc["only_favorites"].get<bool>();
  c.hide_unconfirmed = doc["hide_unconfirmed"].get<bool>();
  c.alert_disappear = doc["alert_disappear"].get<bool>();

  c.budget = amount(doc["budget"], "10", "100000");
  c.min_result = amount(doc["min_result"], "-100000", "100000");
  c.min_notional = amount(doc["min_notional"], "0", "100000");
  c.alert_min_result = amount(doc["alert_min_result"], "0", "100000");
  c.alert_funding_change_bps = amount(doc["alert_funding_change_bps"], "0", "100");

  c.interval_sec = seconds(doc["interval_sec"], 15, 600);
  c.alert_hold_sec = seconds(doc["alert_hold_sec"], 0, 3600);
  c.alert_cooldown_sec = seconds(doc["alert_cooldown_sec"], 30, 86400);

  c.spot_fees = fee_map(doc["spot_fees"]);
  c.future_fees = fee_map(doc["future_fees"]);
  return c;
}

Json DeskConfig::to_json() const {
  Json d = Json::object();
  d["mode"] = mode;
  d["budget"] = budget.str();
  d["symbols"] = texts_json(symbols);
  d["exchanges"] = texts_json(exchanges);
  d["buy_exchanges"] = texts_json(buy_exchanges);
  d["sell_exchanges"] = texts_json(sell_exchanges);
  d["blacklist"] = texts_json(blacklist);
  d["favorites"] = texts_json(favorites);
  d["only_favorites"] = only_favorites;
  d["hide_unconfirmed"] = hide_unconfirmed;
  d["min_result"] = min_result.str();
  d["min_notional"] = min_notional.str();
  d["interval_sec"] = interval_sec;
  d["spot_fees"] = fees_json(spot_fees);
  d["future_fees"] = fees_json(future_fees);
  d["alert_min_result"] = alert_min_result.str();
  d["alert_hold_sec"] = alert_hold_sec;
  d["alert_cooldown_sec"] = alert_cooldown_sec;
  d["alert_disappear"] = alert_disappear;
  d["alert_funding_change_bps"] = alert_funding_change_bps.str();
  d["scenario"] = scenario;
  return d;
}

bool DeskConfig::favorite(std::string_view route) const { return contains(favorites, route); }
bool DeskConfig::blacklisted(std::string_view symbol) const { return contains(blacklist, symbol); }
bool DeskConfig::buy_allowed(std::string_view venue) const { return contains(buy_exchanges, venue); }
bool DeskConfig::sell_allowed(std::string_view venue) const { return contains(sell_exchanges, venue); }

Decimal DeskConfig::fee(std::string_view leg) const {
  const std::string_view venue = leg.substr(0, leg.find(':'));
  return leg.ends_with(":spot") ? find_fee(spot_fees, venue) : find_fee(future_fees, venue);
}

bool material_change(const DeskConfig& before, const DeskConfig& after) {
  const Json a = before.to_json();
  const Json b = after.to_json();
  for (const char* key : {"mode", "budget", "symbols", "exchanges", "spot_fees", "future_fees"}) {
    if (key == std::string_view("spot_fees") || key == std::string_view("future_fees")) {
      // Maps compare by their pairs, whatever the key order.
      if (a[key].get<std::map<std::string, std::string>>() != b[key].get<std::map<std::string, std::string>>())
        return true;
      continue;
    }
    if (a[key] != b[key]) return true;
  }
  return false;
}

}  // namespace qv::desk
