/*
 * Fills a span from a file offset with pread, looping over interrupted and short reads.
 */
#include "base/read_at.hpp"

#include <unistd.h>

#include <cerrno>

namespace base {

ssize_t ReadAt(int fd, std::uint64_t offset, std::span<char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // A failure after some bytes were already read still returns -1, and the count read so far
      // is dropped.
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace base
