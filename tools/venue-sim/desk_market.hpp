#pragma once
// The perpetual figures the research desk reads beside the futures scanner:
// bulk linear tickers with 24-hour turnover (bybit, okx), binance's 24-hour
// tickers, open interest (okx, binance), and funding histories deeper than the
// last three settlements (bybit with a limit, okx paged by `after`, binance
// from a `startTime`). Turnover falls with a coin's rank, so the leading
// contracts are liquid on every venue and the tail on none.
#include <string>

#include "venue-sim/formats.hpp"

namespace qv::sim {

// The endpoint name of such a request ("perp-bulk-tickers", "ticker-24hr",
// "open-interest", "funding-history" or, on bybit, "funding"), or "" when the
// request is not one of them.
std::string desk_endpoint(const SimRequest& request);

SimReply desk_render(const Market& market, const std::string& endpoint, const SimRequest& request, const Variation& v);

// 24-hour USDT turnover of a perpetual on a venue.
double perp_turnover(const Market& market, const std::string& venue, const Coin& coin);

}  // namespace qv::sim
