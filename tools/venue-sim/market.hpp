#pragma once
// The simulator's synthetic market: one shared set of coins, listed on each
// venue with its own price offset (so that real spreads exist between venues),
// 50-level books, and a few coins whose data the adapters must refuse.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::sim {

struct Coin {
  std::string base;
  double mid = 0;
  int price_decimals = 2;
  int qty_decimals = 4;  // quantity step is 10^-qty_decimals
  // "" for an ordinary coin; "cross": ticker and book bid above ask;
  // "nobid": zero bid price in tickers and a bid side of one zero-size level;
  // "zero": books with zero-size levels among valid ones.
  std::string kind;
};

struct SimLevel {
  std::string price;
  std::string size;
};

struct Top {
  std::string bid, ask, bid_qty, ask_qty;
};

class Market {
 public:
  explicit Market(int count = 300, std::uint64_t seed = 1);

  const std::vector<Coin>& coins() const { return coins_; }
  const Coin* find(std::string_view base) const;
  bool listed(std::string_view venue, const Coin& coin) const;  // every venue lists most coins
  double price(std::string_view venue, const Coin& coin) const;  // the venue's mid
  Top top(std::string_view venue, const Coin& coin) const;
  // `crossed`: best bid above best ask, as for the "cross" coin.
  std::vector<SimLevel> side(std::string_view venue, const Coin& coin, bool asks, int depth = 50,
                             bool crossed = false) const;
  std::string step(const Coin& coin) const;     // positional text, e.g. 0.00000001
  std::string min_qty(const Coin& coin) const;  // a few steps

 private:
  std::uint64_t hash(std::string_view a, std::string_view b, std::uint64_t salt = 0) const;
  // The coin's place in coins_, found by its base so that a copy gives the same
  // answer; -1 for a coin of no market (the catalogues' extra rows).
  std::ptrdiff_t index_of(const Coin& coin) const;
  std::vector<Coin> coins_;
  std::uint64_t seed_;
};

std::string fixed(double value, int decimals);

}  // namespace qv::sim
