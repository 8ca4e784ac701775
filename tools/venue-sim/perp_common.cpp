#include "venue-sim/perp_common.hpp"

namespace qv::sim {

namespace {

std::string key(std::string_view venue) { return std::string(venue) + "-perp"; }

}  // namespace

std::vector<const Coin*> perp_coins(const Market& m) {
  std::vector<const Coin*> out;
  for (const Coin& c : m.coins())
    if (c.kind.empty() && !c.base.empty() && c.base[0] != 'Q') out.push_back(&c);
  return out;
}

const Coin* perp_coin(const Market& m, std::string symbol) {
  for (const char* suffix : {"-USDT-SWAP", "USDT"}) {
    const std::string_view s(suffix);
    if (symbol.size() > s.size() && symbol.ends_with(s)) {
      symbol.resize(symbol.size() - s.size());
      for (const Coin* c : perp_coins(m))
        if (c->base == symbol) return c;
      return nullptr;
    }
  }
  return nullptr;
}

const Coin* other_perp_coin(const Market& m, const Coin& c) {
  for (const Coin* other : perp_coins(m))
    if (other->base != c.base) return other;
  return &c;
}

std::string price_text(const Market& m, std::string_view venue, const Coin& c) {
  return fixed(m.price(key(venue), c), c.price_decimals);
}

std::string rate(const Coin& c) {
  if (c.base == "ETH") return "0.00005";
  if (c.base == "SOL") return "-0.000025";
  return "0.0001";
}

int interval_hours(std::string_view venue, const Coin& c) {
  if (c.base == "ETH") return 4;
  if (c.base == "SOL") return venue == "binance" ? 0 : venue == "okx" ? 1 : 8;
  return 8;
}

// Irregular: gaps of 8 and 4 hours.
std::vector<std::int64_t> settlements(std::string_view venue, const Coin& c, std::int64_t now) {
  const int hours = interval_hours(venue, c);
  const std::int64_t step = (hours == 0 ? 4 : hours) * kHour;
  const std::int64_t last = now / step * step;
  if (hours == 0) return {last, last - 4 * kHour, last - 12 * kHour};
  // Binance stamps settlements a few milliseconds late: jitter the rows.
  const std::int64_t j = venue == "binance" ? 1 : 0;
  return {last + 7 * j, last - step + 3 * j, last - 2 * step + 11 * j};
}

std::int64_t next_settlement(std::string_view venue, const Coin& c, std::int64_t now) {
  const int hours = interval_hours(venue, c);
  const std::int64_t step = (hours == 0 ? 4 : hours) * kHour;
  return now / step * step + step;
}

std::vector<SimLevel> perp_side(const Market& m, std::string_view venue, const Coin& c, bool asks, const Variation& v) {
  return book_side(m, key(venue), c, asks, v);
}

}  // namespace qv::sim
