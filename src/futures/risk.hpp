#pragma once
// The position-size question before an entry: how much base coin can be held
// so that a stop-out costs no more than the accepted loss, fees and slippage
// on both fills included. Stateless.
#include "core/json.hpp"

namespace qv::futures {

// Inputs: entry, stop, risk (required), side ("long"), fee_bps (6),
// slippage_bps (2), leverage (1). Returns qty, notional, margin_estimate, risk,
// cost_estimate and note; throws UserError with the user's message.
Json risk_position(const Json& raw);

}  // namespace qv::futures
