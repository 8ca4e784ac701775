#pragma once
// The desk's records: desk rows (a source row of a scanner with the desk's
// fields added), observation points, desk events, route reviews and journal
// positions. JSON appears only in to_json/from_json, the forms of the routes
// and the stored payloads.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decimal.hpp"
#include "core/json.hpp"

namespace qv::desk {

// The figures of a depth result the desk reads.
struct DepthFigures {
  std::int64_t checked_at = 0;
  Decimal qty;
  Decimal buy_cost;
  Decimal sell_proceeds;
  Decimal fees;
  Decimal result;
  std::optional<Decimal> spread_pct;

  // nullopt for a null or absent depth; throws for a depth missing its figures.
  static std::optional<DepthFigures> from_json(const Json& depth);
};

// One route of a pass. `source` keeps every field of the scanner's row as it
// came (leg labels with ":spot" in a spot pass, the depth's fees and result
// recomputed with the desk fees in a futures pass); the desk's own fields are
// typed and written after (or in place of) the source's.
struct DeskRow {
  Json source = Json::object();
  std::string kind;    // "spot", "futures-futures" or "spot-futures"
  std::string id;      // route key
  std::string symbol;
  std::string buy;     // leg labels
  std::string sell;
  std::int64_t observed_at = 0;
  std::string budget;
  std::string buy_fee_bps;
  std::string sell_fee_bps;
  bool confirmed = false;
  bool anomaly = false;
  std::optional<DepthFigures> depth;
  // Futures passes only: the perpetual quotes of the two legs ({buy, sell}, each
  // a quote or null) and the hourly net funding (null when void).
  bool has_funding = false;
  Json funding;
  std::optional<Decimal> funding_net_hourly;

  Json to_json() const;
  // A stored payload (or any object to_json wrote) back into a row.
  static DeskRow from_json(const Json& payload);
};

// Route key: kind, symbol, buy and sell leg labels joined with ":".
std::string route_key(const std::string& kind, const std::string& symbol, const std::string& buy,
                      const std::string& sell);

// The venue of a leg label: its text before the first ":".
std::string leg_venue(const std::string& leg);

struct DeskEvent {
  std::int64_t id = 0;
  std::int64_t time = 0;
  std::string kind;  // "connection", "funding", "opportunity" or "disappeared"
  std::string title;
  std::string text;
  std::optional<std::string> route;  // null for connection events

  Json payload() const;  // {kind, title, text, route}: the stored form
  Json to_json() const;  // {id, time, kind, title, text, route}: the views' form
};

struct Point {
  std::int64_t id = 0;
  std::int64_t time = 0;
  std::string route;
  Json payload;  // the desk row as recorded
};

struct Review {
  std::int64_t time = 0;
  std::string note;
  bool identity = false;
  bool inventory = false;
  bool network = false;
  bool deposit_withdrawal = false;

  Json to_json() const;  // the stored form (source "manual-user-review")
  static Review from_json(const Json& payload);
};

// What settling adds to a journal position.
struct Settlement {
  Decimal buy_exit;
  Decimal sell_exit;
  Decimal exit_fees;
  Decimal funding_net;
  Decimal other_costs;
  Decimal gross_pnl;
};

struct Position {
  std::string id;  // 32 lowercase hex characters
  std::string route;
  std::string symbol;
  std::string buy;
  std::string sell;
  Decimal qty;
  Decimal buy_entry;
  Decimal sell_entry;
  Decimal entry_fees;
  std::int64_t opened = 0;
  std::optional<std::int64_t> closed;
  std::string note;
  std::optional<Decimal> result;
  std::optional<Settlement> settlement;

  // 14 keys while open, 20 once settled, in the journal's order.
  Json to_json() const;
  static Position from_json(const Json& payload);
};

}  // namespace qv::desk
