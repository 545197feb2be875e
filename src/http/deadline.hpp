// Deadlines for the waits of a connection: a read, write or handshake that would block waits
// with poll until the socket is ready or the deadline has passed.
#pragma once

#include <chrono>

namespace http {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

inline constexpr Deadline kNoDeadline = Deadline::max();

// The instant timeout after from; no deadline when timeout is zero (or less).
[[nodiscard]] Deadline DeadlineAfter(Clock::time_point from, std::chrono::nanoseconds timeout);

// Waits until fd is ready for events (POLLIN or POLLOUT) or has an error or hang-up to report:
// true then; false when the deadline passed first or poll failed.
[[nodiscard]] bool WaitReady(int fd, short events, Deadline deadline);

}  // namespace http
