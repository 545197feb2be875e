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
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SysError("read", path, errno));
    }
    if (n == 0) return data;
    if (data.size() + static_cast<std::size_t>(n) > max_bytes) return std::unexpected(SysError("read", path, EFBIG));
    data.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace base
