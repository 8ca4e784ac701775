#pragma once
// How the simulator speaks one venue's public REST format. Each venue is one
// VenueFormat; further venues live in their own files and are listed in
// all_formats() (sim.cpp).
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

struct VenueFormat {
  std::string key;
  // "catalog", "tickers" or "book" for a path this venue serves, "" otherwise.
  std::string (*endpoint)(std::string_view path);
  SimReply (*render)(const Market& market, const std::string& endpoint, const SimRequest& request, const Variation& v);
  Json (*envelope)();      // the venue's API error body
  bool chunked = false;    // answers with chunked transfer encoding
};

std::vector<VenueFormat> original_formats();  // bybit, okx, mexc

// Helpers shared by the format files.
Json levels_json(const std::vector<SimLevel>& levels);
std::vector<SimLevel> book_side(const Market& m, std::string_view venue, const Coin& c, bool asks, const Variation& v);
const Coin* other_coin(const Market& m, const Coin& c);
std::int64_t stamp(const Variation& v);                      // the reply's time, two minutes old when stale
std::string query(const SimRequest& r, const char* key);     // "" when absent
std::string tick(const Coin& c);                             // the price step as text

}  // namespace qv::sim
