#pragma once
// One module per venue (bybit.cpp, okx.cpp, ... in this folder) holds all that
// venue speaks: where its spot catalogue, tickers and books live and how their
// rows read, how its error envelope looks, how fast it may be asked, its USDT
// perpetual readers where the system reads them, and a slot for its stream
// messages. The registry (registry.hpp) maps each venue key to its module; the
// adapters (PublicSpot, futures::Perpetual) hold the rules every venue shares.
//
// Readers may throw anything for a malformed row or body (the row is then left
// out or counted as rejected, a body fails the request) and a UserError for a
// refusal the user should read.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "venues/dialect.hpp"
#include "venues/fast_tickers.hpp"

namespace qv::venues {

struct SpotDialect {
  std::string_view ticker_key;  // field that names a ticker row's instrument
  bool has_max_notional;        // records carry max_notional
  Json (*catalogs)(const Get& get);                                // raw catalogue rows (an array)
  std::optional<InstrumentValues> (*instrument)(const Json& row);  // nullopt: not an active USDT spot row
  TickerRows (*tickers)(const Get& get);
  TickerValues (*ticker_values)(const Json& row, std::optional<std::int64_t> response_time);
  RawBook (*book)(const Get& get, const std::string& native);
  // The ticker answer's request and its reader without a tree (every module
  // has one); `tickers` reads the answer whenever that reader declines.
  const FastTickerReader* fast_tickers = nullptr;
};

// The venue's USDT linear perpetual market.
struct PerpetualDialect {
  std::string_view host_key;  // endpoint key of its REST host (registry endpoint())
  PerpetualCatalog (*catalog)(const Get& get);
  // Quote and funding of a catalogued contract. nullptr: the venue's quote is
  // read through its market client instead (bybit: BybitMarket, which the
  // paper terminal shares and which also yields the contract; its reader is
  // bybit_perpetual in bybit_market.hpp).
  PerpetualFacts (*facts)(const Get& get, const PerpetualSpec& spec);
  RawBook (*book)(const Get& get, const PerpetualSpec& spec);
};

// The venue's public stream messages (subscription texts, book snapshots and
// deltas, heartbeats) for live books. Declared here and defined by the stream
// layer once a venue's books are read live; until then every module leaves
// `stream` null and the venue is read through REST snapshots only.
struct StreamDialect;

// The venue's public coin list (coins.hpp).
struct CoinDialect;

struct VenueModule {
  std::string_view key;
  SpotDialect spot;
  // Whether a successful (2xx) parsed body is the venue's API error envelope.
  bool (*api_error)(const Json& body);
  // Least gap between the starts of two requests of one adapter.
  std::chrono::milliseconds pacing;
  const PerpetualDialect* perpetual = nullptr;  // null: no perpetual market read
  const StreamDialect* stream = nullptr;        // null: no live stream dialect yet
  const CoinDialect* coins = nullptr;           // null: the venue publishes no coin list
};

// The module of a venue key; UserError "Неизвестная биржа." for any other key.
const VenueModule& venue_module(std::string_view key);
// The venue's pacing; zero for an unknown key. Of two legs, the one of the
// slower-paced venue is asked first, so the other follows right after its turn.
std::chrono::milliseconds pacing_of(std::string_view key) noexcept;

// The nine modules, each defined in its venue's file.
namespace modules {
extern const VenueModule bybit, okx, mexc, binance, kucoin, bitget, gate, kraken, bingx;
}

}  // namespace qv::venues
