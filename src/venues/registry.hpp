#pragma once
// The one public exchange registry: the nine venue keys in their fixed order,
// display names, public REST hosts and web sites, each venue's module, and the
// host overrides read from HALVORY_VENUE_HOSTS at start.
#include <array>
#include <map>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qv::venues {

struct VenueModule;  // module.hpp
namespace modules {
extern const VenueModule bybit, okx, mexc, binance, kucoin, bitget, gate, kraken, bingx;
}

struct Venue {
  std::string_view key;
  std::string_view name;  // display name, also inside error messages
  std::string_view host;  // public REST base: https, host name, no trailing slash
  std::string_view url;   // public web site
  int perpetual;          // 0: no perpetual market read; else the venue's place in perpetual lists (from 1)
  bool default_spot;      // in the spot scanner's default enabled set
  const VenueModule* module;  // everything the venue speaks

  constexpr bool futures() const { return perpetual != 0; }  // the USDT linear perpetual market is read too
};

// The one table of venues. Registry order is the order of every venue list in
// the system; every other list of venue keys is derived from it.
inline constexpr std::array<Venue, 9> VENUES{{
    {"bybit", "Bybit", "https://api.bybit.com", "https://www.bybit.com", 1, true, &modules::bybit},
    {"okx", "OKX", "https://www.okx.com", "https://www.okx.com", 3, true, &modules::okx},
    {"mexc", "MEXC", "https://api.mexc.com", "https://www.mexc.com", 0, true, &modules::mexc},
    {"binance", "Binance", "https://api.binance.com", "https://www.binance.com", 2, false, &modules::binance},
    {"kucoin", "KuCoin", "https://api.kucoin.com", "https://www.kucoin.com", 0, false, &modules::kucoin},
    {"bitget", "Bitget", "https://api.bitget.com", "https://www.bitget.com", 0, false, &modules::bitget},
    {"gate", "Gate", "https://api.gateio.ws", "https://www.gate.io", 0, false, &modules::gate},
    {"kraken", "Kraken", "https://api.kraken.com", "https://www.kraken.com", 0, false, &modules::kraken},
    {"bingx", "BingX", "https://open-api.bingx.com", "https://bingx.com", 0, false, &modules::bingx},
}};

namespace detail {

template <class Keep>
constexpr std::size_t count_venues(Keep keep) {
  std::size_t n = 0;
  for (const Venue& v : VENUES) n += keep(v) ? 1 : 0;
  return n;
}

constexpr bool all_venues(const Venue&) { return true; }
constexpr bool spot_default(const Venue& v) { return v.default_spot; }
constexpr bool perpetual_venue(const Venue& v) { return v.perpetual != 0; }

template <std::size_t N, class Keep>
constexpr std::array<std::string_view, N> venue_keys(Keep keep) {
  std::array<std::string_view, N> out{};
  std::size_t i = 0;
  for (const Venue& v : VENUES)
    if (keep(v)) out[i++] = v.key;
  return out;
}

constexpr std::array<std::string_view, count_venues(perpetual_venue)> perpetual_keys() {
  std::array<std::string_view, count_venues(perpetual_venue)> out{};
  for (const Venue& v : VENUES)
    if (v.perpetual != 0) out[static_cast<std::size_t>(v.perpetual - 1)] = v.key;
  return out;
}

// "(key|key|...)(:spot)?"
constexpr std::size_t leg_pattern_size() {
  std::size_t n = 2 + 8 + VENUES.size() - 1;
  for (const Venue& v : VENUES) n += v.key.size();
  return n;
}

constexpr std::array<char, leg_pattern_size()> leg_pattern() {
  std::array<char, leg_pattern_size()> out{};
  std::size_t i = 0;
  auto put = [&](std::string_view text) {
    for (char c : text) out[i++] = c;
  };
  put("(");
  for (std::size_t k = 0; k < VENUES.size(); ++k) {
    if (k > 0) put("|");
    put(VENUES[k].key);
  }
  put(")(:spot)?");
  return out;
}

inline constexpr auto LEG_PATTERN = leg_pattern();

}  // namespace detail

// The venue keys in registry order.
inline constexpr auto EXCHANGES = detail::venue_keys<VENUES.size()>(detail::all_venues);

// The spot scanner's default enabled set (an older settings form also names
// only these in its fee map).
inline constexpr auto ORIGINAL = detail::venue_keys<detail::count_venues(detail::spot_default)>(detail::spot_default);

// The venues whose USDT linear perpetuals are read, in the futures lists' order.
inline constexpr auto PERPETUAL_VENUES = detail::perpetual_keys();

// Venue key to display name: NAMES.at("kucoin") is "KuCoin".
struct NameTable {
  std::string_view at(std::string_view key) const;  // throws std::out_of_range for an unknown key
  bool contains(std::string_view key) const;
};
inline constexpr NameTable NAMES{};

const Venue* find_venue(std::string_view key);  // nullptr for an unknown key
bool is_exchange(std::string_view key);

// Leg label: a venue key (its USDT perpetual market) or the key plus ":spot".
inline constexpr std::string_view LEG_LABEL_PATTERN{detail::LEG_PATTERN.data(), detail::LEG_PATTERN.size()};
bool valid_leg_label(std::string_view label);  // full match of LEG_LABEL_PATTERN
std::string_view leg_venue(std::string_view label);  // text before the first colon

// {key: {name, url, futures}} in registry order; never the REST host.
Json public_venues();

// Endpoints beyond the nine spot REST hosts that can be overridden too.
inline constexpr std::array<std::string_view, 5> EXTRA_ENDPOINTS{"binance-futures", "bybit-stream", "binance-stream",
                                                                 "binance-futures-stream", "okx-stream"};

// The address to use for a venue key or one of EXTRA_ENDPOINTS: the override when
// one was given, otherwise the built-in default. Throws std::out_of_range for
// any other key. Loads HALVORY_VENUE_HOSTS on first use when the program has
// not (and then throws its UserError for a bad value).
std::string endpoint(std::string_view key);
inline std::string host(std::string_view venue_key) { return endpoint(venue_key); }

// Parses an override object ({"okx": "https://127.0.0.1:8443/okx", ...}).
// Values are http or https base addresses (host, optional port and path, no
// query, no trailing slash). Throws UserError with a Russian message.
std::map<std::string, std::string> parse_host_overrides(std::string_view text);

// Reads HALVORY_VENUE_HOSTS (absent or empty: no overrides), installs the
// overrides and allows plain http for the http ones. Call once at start,
// before any adapter exists, so a bad value stops the program there; throws
// UserError.
void load_host_overrides();

// Replaces the installed overrides (tests, and load_host_overrides itself).
void set_host_overrides(const std::map<std::string, std::string>& overrides);

}  // namespace qv::venues
