#pragma once
// The shape of a stored paper document: what the engine may read without a
// check of its own. A document that was hand-edited or damaged inside (a bot
// without its lots, a number where a decimal text belongs) is refused before
// the engine touches it, so it can never crash the program or be rewritten.
#include "core/json.hpp"

namespace qv::paper {

// True when `doc` has a bots list and every field the engine reads, each of
// the kind it was written as (top-level fields may be missing: they get defaults).
bool well_formed(const Json& doc);

}  // namespace qv::paper
