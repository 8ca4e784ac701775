#pragma once
// Bybit's public V5 market data for one USDT linear perpetual: instrument
// limits (kept an hour), the ticker, and the latest funding settlements (kept
// 20 seconds), as one quote record with decimal values in plain text form.
// The paper terminal and the futures scanner both read it.
#include <map>
#include <string>
#include <utility>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/single_flight.hpp"
#include "net/http_get.hpp"
#include "venues/dialect.hpp"

namespace qv::venues {

inline constexpr const char* kBybitHost = "api.bybit.com";
inline constexpr std::size_t kBybitMaxBody = 2'000'000;

// A source of perpetual quotes for one symbol at a time.
class MarketFeed {
 public:
  virtual ~MarketFeed() = default;
  virtual Json fetch(const std::string& symbol) = 0;
  virtual const std::string& source() const = 0;
};

// Thread-safe: fetches of several threads run side by side, and those that
// find the same kept part stale share one request for it.
class BybitMarket : public MarketFeed {
 public:
  // `base_url` is the scheme and host requests go to (a loopback simulator in tests).
  explicit BybitMarket(net::HttpGetter& http, Clock& clock = system_clock(),
                       std::string base_url = std::string("https://") + kBybitHost);

  Json fetch(const std::string& symbol) override;
  const std::string& source() const override { return source_; }

 private:
  Json request(const std::string& endpoint, const std::string& query);

  net::HttpGetter& http_;
  Clock& clock_;
  std::string base_url_;
  std::string source_ = "bybit";
  using Stamped = std::pair<double, Json>;            // fetch time in seconds, the part kept
  SingleFlight<Stamped, std::string> instruments_;  // symbol -> limits
  SingleFlight<Stamped, std::string> funding_;      // symbol -> events
};

// The contract and its published funding as a fetch() quote of `symbol` tells
// them (the perpetual reader of Bybit's module).
std::pair<PerpetualSpec, PerpetualFacts> bybit_perpetual(const std::string& symbol, const Json& quote);

}  // namespace qv::venues
