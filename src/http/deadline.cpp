/*
 * Turns a timeout into an absolute steady-clock deadline and waits on one descriptor with poll.
 * The time left is recomputed on every pass, so signals that interrupt poll do not stretch the
 * wait.
 */
#include "http/deadline.hpp"

#include <poll.h>

#include <cerrno>
#include <climits>

namespace http {

Deadline DeadlineAfter(Clock::time_point from, std::chrono::nanoseconds timeout) {
  if (timeout.count() <= 0) return kNoDeadline;
  // Comparing with kNoDeadline minus timeout keeps the addition from overflowing; a sum past the
  // maximum means no deadline.
  if (from > kNoDeadline - timeout) return kNoDeadline;
  return from + std::chrono::duration_cast<Clock::duration>(timeout);
}

bool WaitReady(int fd, short events, Deadline deadline) {
  pollfd p{fd, events, 0};
  for (;;) {
    int wait_ms = -1;
    if (deadline != kNoDeadline) {
      const auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) return false;
      // Rounded up, so that the deadline has passed when poll times out.
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      wait_ms = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    }
    const int n = ::poll(&p, 1, wait_ms);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace http
