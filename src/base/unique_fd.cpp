/*
 * Closes the held descriptor when it is replaced, reset or explicitly closed.
 */
#include "base/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace base {

void UniqueFd::Reset(int fd) noexcept {
  const int old = std::exchange(fd_, fd);
  // Resetting to the descriptor already held keeps it open.
  if (old >= 0 && old != fd) ::close(old);
}

int UniqueFd::Close() noexcept {
  const int old = Release();
  if (old < 0) return 0;
  return ::close(old) == 0 ? 0 : errno;
}

}  // namespace base
