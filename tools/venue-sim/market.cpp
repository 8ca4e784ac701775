#include "venue-sim/market.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qv::sim {

namespace {

struct Known {
  const char* base;
  double mid;
  int qty_decimals;
};

constexpr Known KNOWN[] = {
    {"BTC", 65000, 8}, {"ETH", 3500, 6},  {"SOL", 150, 4},   {"XRP", 0.62, 2},  {"DOGE", 0.15, 0}, {"ADA", 0.45, 2},
    {"TRX", 0.12, 2},  {"LINK", 14.5, 4}, {"DOT", 6.8, 4},   {"LTC", 82, 5},    {"AVAX", 34, 4},   {"TON", 5.4, 4},
    {"ATOM", 8.1, 4},  {"NEAR", 5.2, 4},  {"APT", 8.9, 4},   {"ARB", 0.95, 2},  {"OP", 2.1, 2},    {"SUI", 1.1, 2},
    {"CROSS", 2.5, 2}, {"NOBID", 1.5, 2}, {"ZERO", 3.25, 2},
    // Two different tokens under one ticker, on kucoin and gate only; gate's is 12 % dearer.
    {"NEIRO", 0.55, 2},
};

int price_decimals_for(double mid) {
  if (mid >= 1000) return 2;
  if (mid >= 10) return 3;
  if (mid >= 1) return 4;
  if (mid >= 0.01) return 6;
  return 8;
}

}  // namespace

std::string fixed(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

Market::Market(int count, std::uint64_t seed) : seed_(seed) {
  for (const Known& k : KNOWN) {
    Coin c{k.base, k.mid, price_decimals_for(k.mid), k.qty_decimals, ""};
    if (c.base == "CROSS") c.kind = "cross";
    if (c.base == "NOBID") c.kind = "nobid";
    if (c.base == "ZERO") c.kind = "zero";
    coins_.push_back(c);
  }
  // Synthetic coins: three- or four-letter codes with prices spread over decades.
  for (int i = 0; static_cast<int>(coins_.size()) < count; ++i) {
    std::string base = "Q";
    int n = i;
    for (int d = 0; d < 3; ++d) {
      base += static_cast<char>('A' + n % 26);
      n /= 26;
    }
    const double exponent = static_cast<double>(hash(base, "mid") % 700) / 100.0 - 3.0;  // 10^-3 .. 10^4
    const double mid = std::pow(10.0, exponent);
    const int qd = static_cast<int>(hash(base, "qty") % 9);
    coins_.push_back({base, mid, price_decimals_for(mid), qd, ""});
  }
}

std::uint64_t Market::hash(std::string_view a, std::string_view b, std::uint64_t salt) const {
  std::uint64_t h = 1469598103934665603ull ^ seed_ ^ (salt * 0x9E3779B97F4A7C15ull);
  for (char c : a) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  h = (h ^ 0xff) * 1099511628211ull;
  for (char c : b) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  h ^= h >> 29;
  return h;
}

const Coin* Market::find(std::string_view base) const {
  for (const Coin& c : coins_) {
    if (c.base == base) return &c;
  }
  return nullptr;
}

std::ptrdiff_t Market::index_of(const Coin& coin) const {
  if (&coin >= coins_.data() && &coin < coins_.data() + coins_.size()) return &coin - coins_.data();
  for (std::size_t i = 0; i < coins_.size(); ++i)
    if (coins_[i].base == coin.base) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

bool Market::listed(std::string_view venue, const Coin& coin) const {
  if (coin.base == "NEIRO") return venue == "kucoin" || venue == "gate";
  const std::ptrdiff_t at = index_of(coin);
  if (at >= 0 && at < static_cast<std::ptrdiff_t>(std::size(KNOWN))) return true;
  return hash(venue, coin.base, 7) % 10 != 0;
}

double Market::price(std::string_view venue, const Coin& coin) const {
  // Within ±0.4% of the shared mid; one coin in seven is 1.5% rich on one venue.
  double offset = (static_cast<double>(hash(venue, coin.base, 1) % 801) - 400.0) / 100000.0;
  if (index_of(coin) % 7 == 3 && hash(coin.base, "rich") % 9 == hash(venue, "slot") % 9) offset += 0.015;
  if (coin.base == "NEIRO" && venue == "gate") offset += 0.12;
  if (coin.base == "LINK" && venue == "kucoin") offset -= 0.02;  // cheap where its withdrawals are closed
  return coin.mid * (1.0 + offset);
}

std::string Market::step(const Coin& coin) const { return coin.qty_decimals == 0 ? "1" : fixed(std::pow(10.0, -coin.qty_decimals), coin.qty_decimals); }

std::string Market::min_qty(const Coin& coin) const {
  const double step = std::pow(10.0, -coin.qty_decimals);
  const double wanted = std::max(step, 5.0 / coin.mid);  // about 5 USDT
  return fixed(std::ceil(wanted / step) * step, coin.qty_decimals);
}

std::vector<SimLevel> Market::side(std::string_view venue, const Coin& coin, bool asks, int depth, bool crossed) const {
  const double tick = std::pow(10.0, -coin.price_decimals);
  const double mid = price(venue, coin);
  const double half = std::max(tick, std::round(mid * 0.0002 / tick) * tick);
  std::vector<SimLevel> out;
  if (coin.kind == "nobid" && !asks) {
    out.push_back({fixed(mid - half, coin.price_decimals), "0"});
    return out;
  }
  double start = asks ? mid + half : mid - half;
  if (crossed || coin.kind == "cross") start = asks ? mid - 4 * half : mid + 4 * half;
  const double qty_step = std::pow(10.0, -coin.qty_decimals);
  for (int i = 0; i < depth; ++i) {
    const double p = asks ? start + i * tick : start - i * tick;
    if (p <= 0) break;
    const double notional = 50.0 + static_cast<double>(hash(venue, coin.base, 100 + i * 2 + (asks ? 1 : 0)) % 5000);
    double q = std::max(qty_step, std::round(notional / p / qty_step) * qty_step);
    std::string size = fixed(q, coin.qty_decimals);
    if (coin.kind == "zero" && i % 5 == 2) size = "0";
    out.push_back({fixed(p, coin.price_decimals), size});
  }
  return out;
}

Top Market::top(std::string_view venue, const Coin& coin) const {
  const auto a = side(venue, coin, true, 1);
  const auto b = side(venue, coin, false, 1);
  Top t{b.front().price, a.front().price, b.front().size, a.front().size};
  if (coin.kind == "nobid") t.bid = "0";
  return t;
}

}  // namespace qv::sim
