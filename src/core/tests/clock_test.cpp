#include <gtest/gtest.h>

#include "core/clock.hpp"

TEST(Clock, NowMsIsWallClockMilliseconds) {
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  const auto value = qv::now_ms();
  EXPECT_GE(value, before - 1);
  EXPECT_LT(value, 1'000'000'000'000'000LL);
}
