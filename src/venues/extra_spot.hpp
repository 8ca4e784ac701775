#pragma once
// Venue dialects of six further public spot markets (binance, kucoin, bitget,
// gate, kraken, bingx): where their catalogue, ticker and book data lives and
// how one raw row reads. The spot adapter applies its common rules (symbol
// pattern, leveraged tokens, step bounds, price and freshness checks) to what
// these functions return.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/json.hpp"
#include "venues/public_spot.hpp"

namespace qv::venues::extra_spot {

using Params = PublicSpot::Params;
// One public GET of the adapter (pacing and error envelope applied): path and
// parameters to the parsed body.
using Get = std::function<Json(const std::string& path, const Params& params)>;

// True for the six venue keys handled here.
bool handles(std::string_view exchange);

// A count of decimal places (a whole number 0..18, "Точность количества") to
// the step ten to the minus that count: 0 -> 1, 2 -> 0.01, 8 -> 1E-8.
Decimal step(const Json& precision);

// Nothing when the row is not an active USDT spot instrument; throws when a
// required field is missing or malformed (the adapter then drops the row).
// Values are decimal texts (null when the venue gives none); "Неизвестная
// биржа." for a key outside the six.
std::optional<InstrumentValues> instrument(std::string_view exchange, const Json& row);

// Throws when a required field is missing or malformed (the row is rejected).
TickerValues ticker_values(std::string_view exchange, const Json& row, std::optional<std::int64_t> response_time);

Json catalogs(std::string_view exchange, const Get& get);  // the raw catalogue rows (an array)
TickerRows tickers(std::string_view exchange, const Get& get);
RawBook book(std::string_view exchange, const Get& get, const std::string& native);

// The field a ticker row names its instrument by.
std::string_view ticker_key(std::string_view exchange);

// The adapter's table entries of the six venues, over PublicSpot::_get.
std::vector<SpotFormat> formats();

}  // namespace qv::venues::extra_spot
