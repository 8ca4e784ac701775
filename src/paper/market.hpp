#pragma once
// The paper market feeds: Bybit's public V5 market data for USDT linear
// perpetuals, and an offline synthetic market for demonstration. Both return
// market quotes as JSON records with decimal values in plain text form.
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "net/http_get.hpp"

namespace qv::paper {

inline constexpr const char* kBybitHost = "api.bybit.com";
inline constexpr std::size_t kBybitMaxBody = 2'000'000;

class Market {
 public:
  virtual ~Market() = default;
  virtual Json fetch(const std::string& symbol) = 0;
  virtual const std::string& source() const = 0;
};

class BybitMarket : public Market {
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
  std::mutex lock_;
  std::map<std::string, std::pair<double, Json>> instruments_;  // fetch time in seconds, limits
  std::map<std::string, std::pair<double, Json>> funding_;      // fetch time in seconds, events
};

class DemoMarket : public Market {
 public:
  explicit DemoMarket(Clock& clock = system_clock());

  Json fetch(const std::string& symbol) override;
  const std::string& source() const override { return source_; }

 private:
  Clock& clock_;
  std::string source_ = "demo";
  double start_;  // wall-clock seconds when the feed was built
};

}  // namespace qv::paper
