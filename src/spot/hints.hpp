#pragma once
// What the venues' public coin lists say about one candidate's two legs: are
// they the same token (the same contract on a network both list), and can the
// coin move from the buy venue to the sell venue (withdrawal open at the buy
// venue and deposit open at the sell venue on a shared network). Hints never
// set the trader's own verification marks; they only inform and, for a
// likely different token, rank the candidate as an anomaly.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "venues/coins.hpp"

namespace qv::spot {

struct NetworkHint {
  std::string network;
  bool same_contract = false;
  bool buy_withdraw = false;
  bool sell_deposit = false;
};

struct Hints {
  std::string identity = "unknown";  // "match", "mismatch" or "unknown"
  std::string transfer = "unknown";  // "open", "closed" or "unknown"
  std::string reason;                // why identity is a mismatch or transfer closed, in Russian; else ""
  std::vector<NetworkHint> networks;  // shared networks, in name order

  // {"identity", "transfer", "reason", "networks": [{"network", "same_contract",
  // "buy_withdraw", "sell_deposit"}]}
  Json to_json() const;
};

// Hints for `base` bought on a venue whose list is `buy` and sold on one whose
// list is `sell` (null: that venue publishes nothing or it could not be read).
// The names are the venues' display names, used in `reason`.
Hints hints_for(std::string_view base, const venues::CoinNetworks* buy, std::string_view buy_name,
                const venues::CoinNetworks* sell, std::string_view sell_name);

// Hints for a route whose two legs trade on one venue (its spot against its
// perpetual). One listing has nothing to compare the token against, so
// identity stays "unknown"; transfer says whether the coin moves in and out of
// that venue (some network with withdrawals and deposits both open).
Hints one_venue_hints(std::string_view base, const venues::CoinNetworks* coins, std::string_view name);

}  // namespace qv::spot
