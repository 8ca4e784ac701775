#pragma once
// Formats of the venues whose spot APIs the adapter knows itself: bybit, okx, mexc.
#include <vector>

#include "venues/public_spot.hpp"

namespace qv::venues {

std::vector<SpotFormat> original_spot_formats();

}  // namespace qv::venues
