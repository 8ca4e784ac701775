#pragma once
// The offline synthetic market for demonstration: quotes of the same form as
// venues::BybitMarket's, from a sine path on each instrument's tick grid.
#include <string>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "venues/bybit_market.hpp"

namespace qv::paper {

class DemoMarket : public venues::MarketFeed {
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
