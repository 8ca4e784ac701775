#pragma once
// The cycle projection: a stateless calculator of one two-leg round trip (buy
// on one market, sell on another, later close both at exits the user states).
// It reads no desk state and writes nothing.
#include "core/json.hpp"

namespace qv::desk {

// `raw`: qty, buy_entry, sell_entry (required), buy_fee_bps, sell_fee_bps,
// funding_net, other_costs, buy_exit, sell_exit, funding_per_period. Throws the
// UserError of the first malformed or out-of-range input.
Json cycle_projection(const Json& raw);

}  // namespace qv::desk
