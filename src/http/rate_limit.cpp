/*
 * A token bucket kept in nanoseconds: credit grows one-for-one with elapsed time up to capacity,
 * and each allowed request spends one interval of it. With interval 100 ms and burst 5, capacity
 * is 500 ms, so a fresh limiter passes 5 requests at once and then one every 100 ms. LimitRate
 * wraps a handler, and all copies of the wrapper share one limiter.
 */
#include "http/rate_limit.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "http/error_reply.hpp"

namespace http {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// b is never negative here, since Allow adds only a positive elapsed time.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) { return a > kMax - b ? kMax : a + b; }

std::int64_t CapacityOf(std::int64_t interval, std::int64_t burst) {
  // Multiplying would overflow above kMax / interval, so the capacity saturates there instead.
  return burst > kMax / interval ? kMax : interval * burst;
}

}  // namespace

RateLimiter::RateLimiter(std::chrono::nanoseconds interval, std::int64_t burst, Clock::time_point start)
    : interval_(interval.count()), capacity_(CapacityOf(interval_, burst)), credit_(capacity_), last_(start) {}

bool RateLimiter::Allow(Clock::time_point now) {
  const std::lock_guard lock(mu_);
  // A now at or before last_ adds no credit and leaves last_ where it is.
  if (now > last_) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_).count();
    credit_ = std::min(capacity_, SaturatingAdd(credit_, elapsed));
    last_ = now;
  }
  if (credit_ < interval_) return false;
  credit_ -= interval_;
  return true;
}

Handler LimitRate(std::shared_ptr<RateLimiter> limiter, Handler next) {
  return [limiter = std::move(limiter), next = std::move(next)](const Request& request, Response& response) {
    if (!limiter->Allow(Clock::now())) {
      PlainError(response, 429, "Too Many Requests");
      return;
    }
    next(request, response);
  };
}

}  // namespace http
