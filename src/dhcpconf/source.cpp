#include "dhcpconf/source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/unique_fd.hpp"

namespace dhcpconf {

Loaded DiskSource::Load(const std::string& path, std::size_t max_bytes) {
  Loaded out;
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below as not a regular file.
  const base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) {
    const int err = errno;
    out.stamp = StampNow(path);
    out.status = std::unexpected(base::SysError("open", path, err));
    return out;
  }
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) {
    const int err = errno;
    out.stamp = StampNow(path);
    out.status = std::unexpected(base::SysError("stat", path, err));
    return out;
  }
  out.stamp = StampOf(path, st);
  if (!S_ISREG(st.st_mode)) {
    out.status = base::Fail("read " + path + ": not a regular file");
    return out;
  }
  const auto too_large = [&] {
    out.text.clear();
    out.text.shrink_to_fit();
    out.status = base::Fail("read " + path + ": larger than " + std::to_string(max_bytes) + " bytes");
  };
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    too_large();
    return out;
  }
  // One byte more than the stat size, so that the last read sees the end without a second pass.
  out.text.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == out.text.size()) {
      if (got > max_bytes) {
        too_large();
        return out;
      }
      out.text.resize(std::min(max_bytes + 1, got * 2 + 4096));
    }
    const ssize_t n = ::read(file.fd(), out.text.data() + got, out.text.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      out.text.clear();
      out.status = std::unexpected(base::SysError("read", path, err));
      return out;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_bytes) {
    too_large();
    return out;
  }
  out.text.resize(got);
  return out;
}

}  // namespace dhcpconf
