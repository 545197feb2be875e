/*
 * Feeds LogThrottle::Allow a timeline of offsets: a call a second or more after the last one that
 * passed returns how many were held back since (1000 ms reports the 3 at 10, 500 and 999), others
 * return nothing.
 */
#include "http/log_throttle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace http {
namespace {

TEST(LogThrottle, OneLineASecondThenTheCountHeldBack) {
  using std::chrono::milliseconds;
  struct Step {
    int at_ms;
    std::optional<std::size_t> held_back;  // nothing: the line is held back
  } steps[] = {
      {0, 0},    {10, std::nullopt},   {500, std::nullopt}, {999, std::nullopt},
      {1000, 3}, {1001, std::nullopt}, {5000, 1},           {6000, 0},
  };
  LogThrottle throttle;
  const Clock::time_point start{};
  for (const auto& s : steps) EXPECT_EQ(throttle.Allow(start + milliseconds(s.at_ms)), s.held_back) << s.at_ms;
}

}  // namespace
}  // namespace http
