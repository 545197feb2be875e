#include "http/log_throttle.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace http {
namespace {

TEST(LogThrottle, OneLineASecondThenTheCountHeldBack) {
  using std::chrono::milliseconds;
  struct Step {
    int at_ms;
    bool allowed;
    std::size_t held_back;  // when allowed
  } steps[] = {
      {0, true, 0},     {10, false, 0},   {500, false, 0}, {999, false, 0},
      {1000, true, 3},  {1001, false, 0}, {5000, true, 1}, {6000, true, 0},
  };
  LogThrottle throttle;
  const Clock::time_point start{};
  for (const auto& s : steps) {
    std::size_t held = 99;
    EXPECT_EQ(throttle.Allow(start + milliseconds(s.at_ms), held), s.allowed) << s.at_ms;
    if (s.allowed) {
      EXPECT_EQ(held, s.held_back) << s.at_ms;
    }
  }
}

}  // namespace
}  // namespace http
