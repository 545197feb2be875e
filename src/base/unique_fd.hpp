// An owned file descriptor: closed exactly once, by whoever holds it last.
#pragma once

#include <utility>

namespace base {

// Move-only; -1 when empty. close(2) is not retried on EINTR: on Linux the descriptor is gone
// whatever close returns, and a retry could close a descriptor another thread just opened.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  [[nodiscard]] int fd() const noexcept { return fd_; }
  [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }

  // Gives the descriptor up without closing it.
  [[nodiscard]] int Release() noexcept { return std::exchange(fd_, -1); }

  // Closes the descriptor held, if any, and holds fd instead.
  void Reset(int fd = -1) noexcept;

  // Closes the descriptor now, for callers that must know whether the last write reached the
  // file: 0, or the errno of the failed close. Empty afterwards either way.
  [[nodiscard]] int Close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace base
