#pragma once
// Public perpetual market data the desk views read beside the scanners: the
// "universe" of liquid contracts (24-hour turnover on bybit, binance and okx)
// and the market context of a route's perpetual legs (published funding of the
// last 7 days, open interest, turnover).
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/decimal.hpp"
#include "core/json.hpp"

namespace qv::futures {
class FuturesScanner;
}

namespace qv::desk {

inline constexpr std::int64_t UNIVERSE_THRESHOLD = 10'000'000;
inline constexpr std::size_t UNIVERSE_ROWS = 30;
inline constexpr std::int64_t CONTEXT_WINDOW_MS = 604'800'000;  // 7 days

// The public reads of the three perpetual venues. Calls may block on the
// network, throw the venue's UserError or anything else, and come from several
// threads at once.
class PerpetualReader {
 public:
  using Params = std::vector<std::pair<std::string, std::string>>;
  virtual ~PerpetualReader() = default;
  // Symbols of the venue's perpetual catalogue (BTCUSDT, ...).
  virtual std::vector<std::string> symbols(const std::string& venue) = 0;
  // One public GET on the venue's REST host, its error envelope applied.
  virtual Json get(const std::string& venue, const std::string& path, const Params& params) = 0;
};

// The reader over the futures scanner's adapters (the same hosts, pacing and catalogues).
std::shared_ptr<PerpetualReader> scanner_reader(futures::FuturesScanner& scanner);

struct UniverseRow {
  std::string symbol;
  std::vector<std::pair<std::string, Decimal>> venues;  // venue -> turnover, at or above the threshold
  Decimal min_volume;

  Json to_json() const;
};

// Turnover of every catalogue symbol of the three venues (3 threads); symbols
// liquid on at least two venues, largest smallest-turnover first, at most 30.
// Any failed request fails the whole call.
std::vector<UniverseRow> select_universe(PerpetualReader& reader);

// The context of one leg label of a route at `now`: {market: "spot", history: []}
// for a spot leg without a request, else the perpetual's open interest, turnover
// and funding history within the last 7 days.
Json context_leg(PerpetualReader& reader, const std::string& leg, const std::string& symbol, std::int64_t now);

}  // namespace qv::desk
