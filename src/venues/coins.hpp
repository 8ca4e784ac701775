#pragma once
// The venues' public coin lists: for each coin, the networks it moves on, with
// the token's contract address there (empty for a chain's native coin) and
// whether deposits and withdrawals are open. Three venues publish them without
// credentials (kucoin, gate, bitget); their modules carry a CoinDialect.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "venues/dialect.hpp"

namespace qv::venues {

struct CoinNetwork {
  std::string network;   // normalised (normalize_network)
  std::string contract;  // as published; "" for a native coin
  bool deposit = false;
  bool withdraw = false;
};

// Coin code (upper case, as in the spot catalogue's base) to its networks.
using CoinNetworks = std::map<std::string, std::vector<CoinNetwork>>;

// One chain of a coin list as a venue's reader finds it in its own field names.
struct ChainEntry {
  std::string coin;
  std::string network;
  std::string contract;
  bool deposit = false;
  bool withdraw = false;
};

// Where a venue publishes its list and how one chain of it reads; the rows
// are a list, each with its chains under "chains".
struct CoinDialect {
  std::string_view venue;
  const char* path;
  const char* rows_key;  // the rows under this key of the body; nullptr: the body itself is the list
  // One chain of a row; nullopt adds nothing, and a row that throws is left
  // out from there on (what it added before stays).
  std::optional<ChainEntry> (*chain)(const Json& row, const Json& chain);

  // Reads the whole list; rows that do not read are left out. Throws for a
  // body that is not the venue's list at all.
  CoinNetworks read(const Get& get) const;
};

// One name for a network that venues write differently ("ERC20", "ETH" and
// "Ethereum" are all "ETH"; "BEP20" and "BSC" are "BSC"); other names upper
// case without blanks, dashes or brackets.
std::string normalize_network(std::string_view name);

// A switch as the lists write it: true/false, "true"/"false", 1/0 or "1"/"0".
// Throws for anything else (the row is then left out).
bool coin_flag(const Json& value);

// Adds one network row to `out` under `coin` (upper-cased); empty coins or
// networks are left out.
void add_network(CoinNetworks& out, std::string coin, std::string_view network, std::string_view contract,
                 bool deposit, bool withdraw);

// A chain's text field, or "" when it is absent or not a text (native coins).
std::string text_or_empty(const Json& chain, const char* key);

// A contract address in the form two venues' copies compare in: EVM (0x...)
// addresses in lower case, every other address as written, blanks trimmed.
std::string normalize_contract(std::string_view address);

}  // namespace qv::venues
