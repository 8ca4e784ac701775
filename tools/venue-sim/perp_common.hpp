#pragma once
// The simulator's USDT linear perpetuals, shared by bybit, okx and binance's
// futures host. Perpetuals exist for the ordinary named coins only; funding
// histories are built so that the venues show 8-hour (BTC), 4-hour (ETH),
// 1-hour (okx SOL) and irregular (binance SOL) intervals.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "venue-sim/formats.hpp"

namespace qv::sim {

inline constexpr std::int64_t kHour = 3'600'000;

std::vector<const Coin*> perp_coins(const Market& m);
const Coin* perp_coin(const Market& m, std::string symbol);  // from BASEUSDT or BASE-USDT-SWAP
std::string price_text(const Market& m, std::string_view venue, const Coin& c);  // the contract's mark
std::string rate(const Coin& c);                                                  // its funding rate
// Settlement interval of a venue's contract in hours; 0 for an irregular history.
int interval_hours(std::string_view venue, const Coin& c);
// The last three settlements, newest first.
std::vector<std::int64_t> settlements(std::string_view venue, const Coin& c, std::int64_t now);
std::int64_t next_settlement(std::string_view venue, const Coin& c, std::int64_t now);
// Another contract's coin, for books of the wrong instrument.
const Coin* other_perp_coin(const Market& m, const Coin& c);
// A book side in coins.
std::vector<SimLevel> perp_side(const Market& m, std::string_view venue, const Coin& c, bool asks, const Variation& v);
// OKX's swap book side, in contracts (venues/okx.cpp).
std::vector<SimLevel> okx_contract_side(const Market& m, const Coin& c, bool asks, const Variation& v);

}  // namespace qv::sim
