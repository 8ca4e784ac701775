#include <cmath>
#include <string>

#include "venue-sim/formats.hpp"

namespace qv::sim {

SimReply reply(int status, const Json& body) { return {status, write_packed(body)}; }

const Coin* coin_of(const Market& m, std::string_view venue, std::string symbol) {
  if (auto dash = symbol.find('-'); dash != std::string::npos) {
    if (symbol.substr(dash + 1) != "USDT") return nullptr;
    symbol.resize(dash);
  } else {
    if (symbol.size() <= 4 || !symbol.ends_with("USDT")) return nullptr;
    symbol.resize(symbol.size() - 4);
  }
  const Coin* c = m.find(symbol);
  return c && m.listed(venue, *c) ? c : nullptr;
}

const std::vector<Extra>& extra_rows() {
  static const std::vector<Extra> rows{
      {"OLD", "USDT", false},  // inactive
      {"BTC", "USDC", true},   // another quote coin
      {"BTC3L", "USDT", true}, // leveraged tokens
      {"ETH5S", "USDT", true},
      {"BTC4L", "USDT", true},  // not a leveraged-token code: kept
      {"DUP", "USDT", true},    // twice: ambiguous
      {"DUP", "USDT", true},
  };
  return rows;
}

Coin extra_coin(const Extra& e) { return Coin{e.base, 1.0, 4, 2, ""}; }

const std::vector<Odd>& odd_rows() {
  static const std::vector<Odd> rows{
      {"OLD", "USDT", false, ""},    // inactive
      {"BTC", "USDC", true, ""},     // another quote coin
      {"BTC3L", "USDT", true, ""},   // leveraged tokens
      {"ETH5S", "USDT", true, ""},
      {"BTC4L", "USDT", true, ""},   // an ordinary code: kept
      {"DUP", "USDT", true, ""},     // twice: ambiguous
      {"DUP", "USDT", true, ""},
      {"FLAG", "USDT", true, "refuse"},  // active and USDT, but the venue's own marker says no
  };
  return rows;
}

Coin odd_coin(const Odd& o) { return Coin{o.base, 1.0, 4, 2, ""}; }

const Coin& shown_coin(const Market& m, const Coin& c, const Variation& v) { return v.other_book ? *other_coin(m, c) : c; }

double number(const std::string& text) { return std::stod(text); }

std::int64_t stamp(const Variation& v) { return v.stale ? v.now_ms - 120'000 : v.now_ms; }

std::string query(const SimRequest& r, const char* key) {
  auto it = r.query.find(key);
  return it == r.query.end() ? std::string() : it->second;
}

std::string tick(const Coin& c) { return fixed(1.0 / std::pow(10.0, c.price_decimals), c.price_decimals); }

Json levels_json(const std::vector<SimLevel>& levels) {
  Json out = Json::array();
  for (const SimLevel& l : levels) out.push_back(Json::array({l.price, l.size}));
  return out;
}

std::vector<SimLevel> book_side(const Market& m, std::string_view venue, const Coin& c, bool asks, const Variation& v) {
  if (v.empty) return {};
  return m.side(venue, c, asks, 50, v.crossed);
}

const Coin* other_coin(const Market& m, const Coin& c) {
  for (const Coin& other : m.coins()) {
    if (other.base != c.base && other.kind.empty()) return &other;
  }
  return &c;
}

}  // namespace qv::sim
