#pragma once
// Wall-clock milliseconds for freshness rules, a monotonic clock for pacing, and
// an injectable clock so tests never wait for real time.
#include <chrono>
#include <cstdint>

namespace qv {

// Whole milliseconds since the Unix epoch from the wall clock.
std::int64_t now_ms();

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t wall_ms() = 0;                               // like now_ms()
  virtual std::chrono::steady_clock::time_point monotonic() = 0;    // pacing and timers
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The real clocks.
class SystemClock : public Clock {
 public:
  std::int64_t wall_ms() override { return now_ms(); }
  std::chrono::steady_clock::time_point monotonic() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override;
};

Clock& system_clock();

}  // namespace qv
