#include "base/write_all.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace base {

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A non-blocking output: wait a while for room rather than give up at once.
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, 1000);
      if (ready > 0) continue;
      return ready == 0 ? EAGAIN : errno;
    }
    return errno;
  }
  return 0;
}

}  // namespace base
