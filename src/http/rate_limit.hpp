// A token bucket shared by every request of a server, and the handler that answers 429 Too Many
// Requests beyond it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "http/deadline.hpp"
#include "http/message.hpp"

namespace http {

class RateLimiter {
 public:
  // One token every interval, at most burst of them; the bucket starts full. interval > 0 and
  // burst > 0.
  RateLimiter(std::chrono::nanoseconds interval, std::int64_t burst, Clock::time_point start = Clock::now());

  // Takes a token if one is there at now. Safe from any thread; a now earlier than one seen
  // before counts as that one.
  [[nodiscard]] bool Allow(Clock::time_point now);

 private:
  const std::int64_t interval_;  // nanoseconds a token takes to come back
  const std::int64_t capacity_;  // burst tokens' worth of nanoseconds (saturated)

  std::mutex mu_;  // guards credit_ and last_
  // What the bucket holds, in nanoseconds of refill: each request spends interval_ of it.
  std::int64_t credit_;
  Clock::time_point last_;
};

// Answers a request beyond the limiter's rate with 429 "Too Many Requests"; hands every other to
// next.
[[nodiscard]] Handler LimitRate(std::shared_ptr<RateLimiter> limiter, Handler next);

}  // namespace http
