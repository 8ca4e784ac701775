#pragma once
// A clock that moves only when a test moves it. Pacing sleeps advance only the
// monotonic clock and are recorded, so freshness bounds can be tested to the
// millisecond and pacing gaps read back exactly.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "core/clock.hpp"

namespace qv::test {

class FakeClock : public Clock {
 public:
  explicit FakeClock(std::int64_t ms = 1'700'000'000'000) : wall(ms) {}

  std::atomic<std::int64_t> wall;  // read by scanner threads while a test moves it
  std::chrono::steady_clock::time_point mono{std::chrono::seconds(1000)};
  std::vector<std::chrono::milliseconds> sleeps;

  std::int64_t wall_ms() override { return wall; }
  std::chrono::steady_clock::time_point monotonic() override { return mono; }
  void sleep_for(std::chrono::milliseconds d) override {
    sleeps.push_back(d);
    mono += d;
  }

  void set(std::int64_t ms) { wall = ms; }
  // Time passing: both clocks move.
  void advance(std::int64_t ms) {
    mono += std::chrono::milliseconds(ms);
    wall += ms;
  }
};

}  // namespace qv::test
