#include "http/socket_activation.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

namespace http {
namespace {

constexpr long kMaxActivatedFds = 1024;

// A whole non-negative decimal number, nothing else.
bool ReadNumber(const char* text, long& value) {
  if (text == nullptr || *text == '\0') return false;
  const std::string_view s(text);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size() && value >= 0;
}

}  // namespace

// The protocol is three environment variables and consecutive descriptors; reading it here keeps
// libsystemd out of the link for what sd_listen_fds(3) does in a few lines.
base::Result<std::vector<Listener>> ActivatedListeners() {
  long pid = 0;
  long count = 0;
  const bool for_us = ReadNumber(std::getenv("LISTEN_PID"), pid) && pid == static_cast<long>(::getpid());
  const bool counted = ReadNumber(std::getenv("LISTEN_FDS"), count);
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  if (!for_us || !counted || count == 0) return base::Fail("no socket activation file descriptors found");
  // A count no service manager would pass: not closing descriptors this process never had.
  if (count > kMaxActivatedFds)
    return base::Fail("socket activation: LISTEN_FDS=" + std::to_string(count) + " is too many");
  std::vector<Listener> listeners;
  for (int fd = kFirstActivatedFd; fd < kFirstActivatedFd + count; ++fd) {
    auto adopted = Listener::Adopt(base::UniqueFd(fd), "socket activation: descriptor " + std::to_string(fd));
    if (!adopted) {
      // The ones not yet looked at are ours to close too.
      for (int rest = fd + 1; rest < kFirstActivatedFd + count; ++rest) ::close(rest);
      return std::unexpected(adopted.error());
    }
    listeners.push_back(std::move(*adopted));
  }
  return listeners;
}

}  // namespace http
