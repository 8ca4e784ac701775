#pragma once
// The arithmetic of the workspace: candidate discovery from bulk best bid/ask and
// the two-book depth price. Pure functions: no fetching, no state, no locks.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/decimal.hpp"
#include "core/json.hpp"
#include "spot/market.hpp"

namespace qv::spot {

// The part of a settings map that pricing reads.
struct PricingModel {
  Decimal budget;
  std::map<std::string, Decimal> fees_bps;  // by a quote's or book's `exchange`
  Decimal buffer_bps;
  Decimal min_spread_pct;  // read by candidates only

  // From a settings object (`budget`, `fees_bps`, `buffer_bps`, optional `min_spread_pct`).
  static PricingModel from_json(const Json& config);
  // Fee of one leg as a fraction (basis points / 10,000).
  Decimal fee_fraction(const std::string& exchange) const;
};

// Two-book executable price; the one definition every caller uses.
struct DepthResult {
  Decimal qty;
  Decimal buy_vwap;
  Decimal sell_vwap;
  Decimal buy_cost;
  Decimal sell_proceeds;
  Decimal fees;
  Decimal reserve;
  Decimal result;
  std::int64_t checked_at = 0;
  std::optional<std::int64_t> buy_time;
  std::optional<std::int64_t> sell_time;
  Decimal spread_pct;

  Json to_json() const;
};

// One buy-here-sell-there candidate from top of book.
struct Candidate {
  std::string id;  // symbol:buy:sell
  std::string symbol;
  std::string base;
  std::string buy;
  std::string sell;
  Decimal ask;
  Decimal bid;
  Decimal spread_pct;
  std::optional<Decimal> estimate;      // null when the top sizes cannot carry the budget
  std::optional<Decimal> top_capacity;  // null when either venue gave no size
  std::int64_t received = 0;
  bool anomaly = false;

  // The row of the candidate: status "preliminary", depth null, both
  // verification flags false.
  Json to_json() const;
};

struct CandidateSet {
  std::vector<Candidate> rows;  // first 150 in rank order
  std::int64_t shared = 0;      // symbols quoted by at least two kept quotes
  std::int64_t total = 0;       // rows before the cut
  std::int64_t quotes = 0;      // quotes offered
  std::int64_t stale = 0;       // of them, left out as older than 10 seconds
};

inline constexpr std::size_t kCandidateLimit = 150;

CandidateSet candidates(const std::vector<TickerBatch>& batches, const PricingModel& model, Clock& clock);

// Cost (or proceeds) of taking qty through the levels in order.
Decimal take_quantity(const std::vector<Level>& levels, const Decimal& qty);

// Base quantity that budget buys through ask levels in order.
Decimal quantity_for_budget(const std::vector<Level>& levels, const Decimal& budget);

DepthResult price_depth(const Book& buy, const Book& sell, const PricingModel& model, Clock& clock);

}  // namespace qv::spot
