#pragma once
// The simulator's formats of binance, kucoin, bitget, gate, kraken and bingx.
#include <vector>

#include "venue-sim/formats.hpp"

namespace qv::sim {

std::vector<VenueFormat> extra_formats();

}  // namespace qv::sim
