#pragma once
// How the simulator speaks one venue's public REST format. Each venue is one
// VenueFormat defined in its own file under venues/; the table of all of them
// is in sim.cpp.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "venue-sim/market.hpp"

namespace qv::sim {

struct SimRequest {
  std::string venue;
  std::string path;  // after the venue prefix, e.g. /v5/market/tickers
  std::map<std::string, std::string> query;
};

struct SimReply {
  int status = 200;
  std::string body;
};

// Changes of the data that faults ask for; the rest of a fault is generic.
struct Variation {
  std::int64_t now_ms = 0;
  bool stale = false;       // time stamps two minutes old
  bool other_book = false;  // a book of a different instrument
  bool crossed = false;     // best bid above best ask
  bool empty = false;       // book without levels
  bool inactive = false;    // every catalogue row inactive
};

using Render = SimReply (*)(const Market& market, const std::string& endpoint, const SimRequest& request,
                            const Variation& v);

struct VenueFormat {
  std::string key;
  // "catalog", "tickers" or "book" for a path this venue serves, "" otherwise.
  std::string (*endpoint)(std::string_view path);
  Render render;
  Json (*envelope)();    // the venue's API error body
  bool chunked = false;  // answers with chunked transfer encoding
  // Perpetual requests served on the same host (bybit, okx): the endpoint
  // name of such a request, "" for a spot one; nullptr when there are none.
  std::string (*perp_endpoint)(const SimRequest& request) = nullptr;
  Render perp_render = nullptr;
};

// The venues, one file each.
VenueFormat bybit_format();
VenueFormat okx_format();
VenueFormat mexc_format();
VenueFormat binance_format();
VenueFormat binance_futures_format();  // binance's futures host
VenueFormat kucoin_format();
VenueFormat bitget_format();
VenueFormat gate_format();
VenueFormat kraken_format();
VenueFormat bingx_format();

// The coin list (networks, contracts, deposit and withdrawal switches) of
// kucoin, gate or bitget in that venue's shape (coins.cpp).
Json coin_list(const Market& m, std::string_view venue);

// Helpers shared by the venue files.
SimReply reply(int status, const Json& body);
Json levels_json(const std::vector<SimLevel>& levels);
std::vector<SimLevel> book_side(const Market& m, std::string_view venue, const Coin& c, bool asks, const Variation& v);
const Coin* other_coin(const Market& m, const Coin& c);
const Coin& shown_coin(const Market& m, const Coin& c, const Variation& v);  // the other coin for other-book
std::int64_t stamp(const Variation& v);                      // the reply's time, two minutes old when stale
std::string query(const SimRequest& r, const char* key);     // "" when absent
std::string tick(const Coin& c);                             // the price step as text
double number(const std::string& text);
// The base of a venue symbol "BASEUSDT" or "BASE-USDT", when the venue lists it.
const Coin* coin_of(const Market& m, std::string_view venue, std::string symbol);

// Rows every catalogue of bybit, okx and mexc carries that the adapter must
// leave out or keep as noted.
struct Extra {
  std::string base;
  std::string quote;
  bool active;
};
const std::vector<Extra>& extra_rows();
Coin extra_coin(const Extra& e);

// The same for the other venues, each with its own marker: `flag` names a row
// that is active and quoted in USDT but that the venue's own marker refuses.
struct Odd {
  std::string base;
  std::string quote;
  bool active;
  std::string flag;  // "" or a marker the venue's rule must refuse
};
const std::vector<Odd>& odd_rows();
Coin odd_coin(const Odd& o);

// The listed coins with their index, so that variations are stable.
template <class F>
void each_listed(const Market& m, std::string_view venue, F f) {
  const auto& coins = m.coins();
  for (std::size_t i = 0; i < coins.size(); ++i)
    if (m.listed(venue, coins[i])) f(coins[i], i);
}

template <class Native>
const Coin* coin_by_native(const Market& m, std::string_view venue, const std::string& wanted, Native native) {
  const Coin* found = nullptr;
  each_listed(m, venue, [&](const Coin& c, std::size_t i) {
    if (!found && native(c, i) == wanted) found = &c;
  });
  return found;
}

}  // namespace qv::sim
