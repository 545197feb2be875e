#include "http/log_throttle.hpp"

#include <chrono>

namespace http {

bool LogThrottle::Allow(Clock::time_point now, std::size_t& held_back) {
  if (last_ && now - *last_ < std::chrono::seconds(1)) {
    ++held_back_;
    return false;
  }
  last_ = now;
  held_back = held_back_;
  held_back_ = 0;
  return true;
}

}  // namespace http
