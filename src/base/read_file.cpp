#include "base/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.hpp"

namespace base {

Result<std::string> ReadFile(std::string_view path, std::size_t max_bytes) {
  const std::string name(path);
  const UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(SysError("open", path, errno));
  return ReadToEnd(fd.fd(), path, max_bytes);
}

Result<std::string> ReadToEnd(int fd, std::string_view path, std::size_t max_bytes) {
  // Straight into the string: a buffer on the stack would take a good part of a connection
  // thread's 256 KiB, and scrapes read /proc files through here on those threads.
  constexpr std::size_t kStep = 16 * 1024;
  std::string data;
  for (;;) {
    const std::size_t have = data.size();
    ssize_t n = 0;
    int error = 0;
    data.resize_and_overwrite(have + kStep, [&](char* p, std::size_t) {
      n = ::read(fd, p + have, kStep);
      error = errno;
      return have + static_cast<std::size_t>(n > 0 ? n : 0);
    });
    if (n < 0) {
      if (error == EINTR) continue;
      return std::unexpected(SysError("read", path, error));
    }
    if (n == 0) return data;
    if (data.size() > max_bytes) return std::unexpected(SysError("read", path, EFBIG));
  }
}

}  // namespace base
