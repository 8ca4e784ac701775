#pragma once
// Normalisation: the rows of the spot scanner's snapshot, or the routes of the
// futures scanner's, become desk rows keyed by route key, with the desk's fees,
// the confirmation and, for futures, the hourly net funding.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "desk/records.hpp"
#include "desk/settings.hpp"

namespace qv::desk {

// `source`: the spot snapshot (kind "spot", its `rows`) or the futures snapshot
// (kind "futures", its `routes` and `quotes`). Rows in source order.
std::vector<DeskRow> normalize(const Json& source, const std::string& kind, const DeskConfig& config,
                               std::int64_t now);

// The error text of a pass: the source's `error` when non-empty, else its
// `errors` map as "key: message" entries joined by "; ".
std::string pass_error(const Json& source);

}  // namespace qv::desk
