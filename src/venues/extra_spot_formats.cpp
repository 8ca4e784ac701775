// The adapter's table entries of the six further venues.
#include <array>

#include "venues/extra_spot.hpp"

namespace qv::venues::extra_spot {
namespace {

// Builds the six table entries from one template, with the venue key picked by a compile-time
// index into this array. The lambdas therefore capture nothing and still pass their own key to the
// shared functions.
constexpr std::array<std::string_view, 6> kKeys{"binance", "kucoin", "bitget", "gate", "kraken", "bingx"};

// Holds the adapter by reference, so the result must not outlive it; the entries use it within one
// call.
Get over(PublicSpot& adapter) {
  return [&adapter](const std::string& path, const Params& params) { return adapter._get(path, params); };
}

template <std::size_t I>
SpotFormat entry() {
  return SpotFormat{
      kKeys[I],
      ticker_key(kKeys[I]),
      true,
      [](PublicSpot& a) { return catalogs(kKeys[I], over(a)); },
      [](const Json& row) { return instrument(kKeys[I], row); },
      [](PublicSpot& a) { return tickers(kKeys[I], over(a)); },
      [](const Json& row, std::optional<std::int64_t> t) { return ticker_values(kKeys[I], row, t); },
      [](PublicSpot& a, const std::string& native) { return book(kKeys[I], over(a), native); },
  };
}

}  // namespace

std::vector<SpotFormat> formats() { return {entry<0>(), entry<1>(), entry<2>(), entry<3>(), entry<4>(), entry<5>()}; }

}  // namespace qv::venues::extra_spot
