/*
 * Lets one log line through per second and counts the lines refused in between, handing that count
 * to the next one allowed.
 */
#include "http/log_throttle.hpp"

#include <chrono>
#include <utility>

namespace http {

std::optional<std::size_t> LogThrottle::Allow(Clock::time_point now) {
  if (last_ && now - *last_ < std::chrono::seconds(1)) {
    ++held_back_;
    return std::nullopt;
  }
  last_ = now;
  return std::exchange(held_back_, 0);
}

}  // namespace http
