#include "core/clock.hpp"

#include <thread>

namespace qv {

std::int64_t now_ms() {
  // Seconds as a double times 1000, truncated: the same figure every service uses.
  using namespace std::chrono;
  const double seconds = duration<double>(system_clock::now().time_since_epoch()).count();
  return static_cast<std::int64_t>(seconds * 1000.0);
}

void SystemClock::sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace qv
