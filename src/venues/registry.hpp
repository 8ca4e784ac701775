#pragma once
// The one public exchange registry: the nine venue keys in their fixed order,
// display names, public REST hosts and web sites, and the host overrides read
// from HALVORY_VENUE_HOSTS at start.
#include <array>
#include <map>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qv::venues {

struct Venue {
  std::string_view key;
  std::string_view name;  // display name, also inside error messages
  std::string_view host;  // public REST base: https, host name, no trailing slash
  std::string_view url;   // public web site
  bool futures;           // the USDT linear perpetual market is read too
};

// Registry order is the order of every venue list in the system.
inline constexpr std::array<Venue, 9> VENUES{{
    {"bybit", "Bybit", "https://api.bybit.com", "https://www.bybit.com", true},
    {"okx", "OKX", "https://www.okx.com", "https://www.okx.com", true},
    {"mexc", "MEXC", "https://api.mexc.com", "https://www.mexc.com", false},
    {"binance", "Binance", "https://api.binance.com", "https://www.binance.com", true},
    {"kucoin", "KuCoin", "https://api.kucoin.com", "https://www.kucoin.com", false},
    {"bitget", "Bitget", "https://api.bitget.com", "https://www.bitget.com", false},
    {"gate", "Gate", "https://api.gateio.ws", "https://www.gate.io", false},
    {"kraken", "Kraken", "https://api.kraken.com", "https://www.kraken.com", false},
    {"bingx", "BingX", "https://open-api.bingx.com", "https://bingx.com", false},
}};

inline constexpr std::array<std::string_view, 9> EXCHANGES{"bybit",  "okx",    "mexc",   "binance", "kucoin",
                                                           "bitget", "gate",   "kraken", "bingx"};

// The venues whose spot formats the spot adapter itself knows; also the default
// enabled set of the spot scanner.
inline constexpr std::array<std::string_view, 3> ORIGINAL{"bybit", "okx", "mexc"};

// Venue key to display name: NAMES.at("kucoin") is "KuCoin".
struct NameTable {
  std::string_view at(std::string_view key) const;  // throws std::out_of_range for an unknown key
  bool contains(std::string_view key) const;
};
inline constexpr NameTable NAMES{};

const Venue* find_venue(std::string_view key);  // nullptr for an unknown key
bool is_exchange(std::string_view key);

// Leg label: a venue key (its USDT perpetual market) or the key plus ":spot".
inline constexpr std::string_view LEG_LABEL_PATTERN = "(bybit|binance|okx|mexc|kucoin|bitget|gate|kraken|bingx)(:spot)?";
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
