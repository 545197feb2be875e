/*
 * Wraps an accepted socket as a plain-TCP Transport and provides the shared ways of ending a
 * connection. Every call here is non-blocking and waits through WaitReady with the transport's
 * deadline, so no wait outlasts it. Cut resets the connection through Abort. LingerClose is also
 * used by the TLS transport and by the HTTPS listener when it refuses plain HTTP.
 */
#include "http/transport.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "http/wire.hpp"

namespace http {
namespace {

class PlainTransport final : public Transport {
 public:
  explicit PlainTransport(base::UniqueFd fd) : fd_(std::move(fd)) {}

  // Without waiting first: what has arrived is read at once, and poll is only asked when nothing has.
  base::Result<std::size_t> Read(void* data, std::size_t size) override {
    for (;;) {
      // MSG_DONTWAIT makes this one call non-blocking even on a blocking socket, so only WaitReady
      // decides how long a read may wait.
      const ssize_t n = ::recv(fd_.fd(), data, size, MSG_DONTWAIT);
      if (n >= 0) return static_cast<std::size_t>(n);
      const int err = errno;
      if (err == EINTR) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        if (WaitReady(fd_.fd(), POLLIN, deadline())) continue;
        return std::unexpected(base::Error("read: i/o timeout"));
      }
      return std::unexpected(base::Error("read: " + base::ErrnoText(err)));
    }
  }

  bool Write(std::string_view head, std::string_view body) override {
    return wire::SendAll(fd_.fd(), head, body, deadline());
  }

  void Finish() override {
    if (fd_) LingerClose(std::move(fd_));
  }

  void Abort() override { fd_.Reset(); }

  int fd() const override { return fd_.fd(); }

 private:
  base::UniqueFd fd_;
};

}  // namespace

std::unique_ptr<Transport> MakePlainTransport(base::UniqueFd fd) {
  return std::make_unique<PlainTransport>(std::move(fd));
}

void Transport::Cut() {
  if (const int f = fd(); f >= 0) {
    // A linger of zero seconds makes the close done by Abort send a reset and drop unsent data,
    // instead of ending the stream in order.
    const linger now{1, 0};
    ::setsockopt(f, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  }
  Abort();
}

void LingerClose(base::UniqueFd fd) {
  ::shutdown(fd.fd(), SHUT_WR);
  // Draining stops after 500 ms or once more than 4 MiB (4u << 20) has been read. A poll timeout
  // or error, end of stream or a failed recv also ends it, and fd then closes as it leaves scope.
  char scratch[16384];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  std::size_t drained = 0;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || drained > (4u << 20)) break;
    pollfd p{fd.fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd.fd(), scratch, sizeof scratch, 0);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

}  // namespace http
