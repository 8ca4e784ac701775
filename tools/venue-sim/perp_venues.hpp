#pragma once
// The simulator's USDT linear perpetual endpoints of bybit and okx (on their
// spot hosts, told apart by category=linear, instType=SWAP and -SWAP ids) and of
// binance's futures host ("binance-futures"). Funding histories are built so
// that the three venues show 8-hour (BTC), 4-hour (ETH), 1-hour (okx SOL) and
// irregular (binance SOL) intervals; OKX books count contracts, not coins.
#include <string>
#include <string_view>
#include <vector>

#include "venue-sim/formats.hpp"

namespace qv::sim {

// The endpoint name of a perpetual request ("perp-catalog", "perp-tickers",
// "perp-book", "premium", "funding", "funding-history", "mark"), or "" when the
// request is not one (a spot request of the same host).
std::string perp_endpoint(const SimRequest& request);

SimReply perp_render(const Market& market, const std::string& endpoint, const SimRequest& request, const Variation& v);

// The venue entry of binance's futures host.
std::vector<VenueFormat> perp_formats();

// For the stream server: the contract of "BTCUSDT" or "BTC-USDT-SWAP" (null
// when none), one side of its book (OKX sizes in contracts) and OKX's contract size.
const Coin* perp_coin_of(const Market& market, const std::string& symbol);
std::vector<SimLevel> perp_book_side(const Market& market, std::string_view venue, const Coin& coin, bool asks,
                                     const Variation& v);
std::string okx_contract_value(const Coin& coin);

}  // namespace qv::sim
