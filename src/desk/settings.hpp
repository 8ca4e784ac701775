#pragma once
// The desk configuration: one document per installation with exactly the 21
// keys of DEFAULTS, and `settings`, the one validation every writer passes
// (start-up, the user's changes, a linked client, a backup restore).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/decimal.hpp"
#include "core/json.hpp"

namespace qv::desk {

// The keys of the configuration, in document order.
inline constexpr std::array<std::string_view, 21> CONFIG_KEYS{
    "mode",           "budget",           "symbols",          "exchanges",        "buy_exchanges",
    "sell_exchanges", "blacklist",        "favorites",        "only_favorites",   "hide_unconfirmed",
    "min_result",     "min_notional",     "interval_sec",     "spot_fees",        "future_fees",
    "alert_min_result", "alert_hold_sec", "alert_cooldown_sec", "alert_disappear", "alert_funding_change_bps",
    "scenario"};

// Venue key -> fee in basis points, in the order the document gives.
using FeeMap = std::vector<std::pair<std::string, Decimal>>;

// A validated configuration. Decimal fields keep the exponent they arrived
// with, so to_json writes the plain text form the user sent (1e3 -> 1E+3).
struct DeskConfig {
  std::string mode;  // "spot" or "futures"
  Decimal budget;
  std::vector<std::string> symbols;
  std::vector<std::string> exchanges;
  std::vector<std::string> buy_exchanges;
  std::vector<std::string> sell_exchanges;
  std::vector<std::string> blacklist;
  std::vector<std::string> favorites;
  bool only_favorites = false;
  bool hide_unconfirmed = true;
  Decimal min_result;
  Decimal min_notional;
  std::int64_t interval_sec = 30;
  FeeMap spot_fees;
  FeeMap future_fees;
  Decimal alert_min_result;
  std::int64_t alert_hold_sec = 15;
  std::int64_t alert_cooldown_sec = 300;
  bool alert_disappear = true;
  Decimal alert_funding_change_bps;
  std::string scenario;  // "prefunded" or "transfer"; read only by the interface

  // The document, keys in CONFIG_KEYS order.
  Json to_json() const;

  bool favorite(std::string_view route) const;
  bool blacklisted(std::string_view symbol) const;
  bool buy_allowed(std::string_view venue) const;
  bool sell_allowed(std::string_view venue) const;
  // Fee in basis points of a leg label: spot_fees for "<venue>:spot", future_fees otherwise.
  Decimal fee(std::string_view leg) const;
  std::string fee_text(std::string_view leg) const { return fee(leg).str(); }
};

// The default document (the 21 keys in order).
const Json& DEFAULTS();

// Validates `raw` (any subset of the keys) over DEFAULTS. Throws UserError with
// the message of the first failing rule, ParameterError for values of an
// unusable kind (containers inside a venue list, a container as a fee).
DeskConfig settings(const Json& raw);

// Whether two documents differ in a key that invalidates the rows of a pass:
// mode, budget, symbols, exchanges, spot_fees, future_fees.
bool material_change(const DeskConfig& before, const DeskConfig& after);

}  // namespace qv::desk
