#include "http/server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "http/log_throttle.hpp"
#include "http/refuser.hpp"
#include "http/tls_server.hpp"
#include "http/wire.hpp"

namespace http {
namespace {

void SetSocketOptions(int fd) {
  const int one = 1;
  // Small replies go out at once; dead peers are noticed by the kernel's keep-alive probes
  // even while no time-out of the server is running.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  const int idle = 15;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof idle);
}

std::size_t SoftDescriptorLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<std::size_t>(r.rlim_cur);
}

void Report(const ServerOptions& options, const std::string& line) {
  if (options.error_log) {
    options.error_log(line);
  } else {
    LogToStderr(line);
  }
}

}  // namespace

std::size_t DescriptorReserve(std::size_t descriptors) { return std::min<std::size_t>(descriptors / 4, 256); }

std::size_t ConnectionCap(std::size_t max_connections, std::size_t descriptors) {
  std::size_t cap = descriptors == SIZE_MAX ? SIZE_MAX : descriptors - DescriptorReserve(descriptors);
  if (max_connections > 0) cap = std::min(cap, max_connections);
  return std::max<std::size_t>(cap, 1);
}

Server::Server(Handler handler, ServerOptions options) : shared_(std::make_shared<Shared>()) {
  shared_->handler = std::move(handler);
  shared_->options = std::move(options);
}

std::size_t Server::live_connections() const { return shared_->live.load(); }

void Server::ServeAccepted(base::UniqueFd fd, const Shared& shared, Clock::time_point accepted) {
  SetSocketOptions(fd.fd());
  const Timeouts& timeouts = shared.options.timeouts;
  if (shared.options.tls == nullptr) {
    const auto transport = MakePlainTransport(std::move(fd));
    ServeConnection(*transport, shared.handler, timeouts, accepted);
    return;
  }
  const std::string peer = PeerAddress(fd.fd());
  auto started = shared.options.tls->Accept(std::move(fd), DeadlineAfter(accepted, timeouts.read_header));
  if (!started) {
    Report(shared.options, "http: TLS handshake error from " + peer + ": " + started.error().text());
    return;
  }
  if (*started != nullptr) ServeConnection(**started, shared.handler, timeouts, accepted);
}

struct Server::ThreadStart {
  base::UniqueFd fd;
  Clock::time_point accepted;
  std::shared_ptr<Shared> shared;  // the thread's share: the server may be gone before it ends
};

void* Server::ConnectionMain(void* arg) {
  const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  ServeAccepted(std::move(start->fd), *start->shared, start->accepted);
  start->shared->live.fetch_sub(1);
  return nullptr;
}

int Server::StartConnectionThread(base::UniqueFd& fd, Clock::time_point accepted) {
  auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(fd), accepted, shared_});

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Sanitizers make frames larger; their builds keep the default stack.
  pthread_attr_setstacksize(&attr, kConnectionStackBytes);
#endif
  pthread_t thread;
  shared_->live.fetch_add(1);
  const int error = pthread_create(&thread, &attr, ConnectionMain, start.get());
  pthread_attr_destroy(&attr);
  if (error != 0) {
    shared_->live.fetch_sub(1);
    fd = std::move(start->fd);
    return error;
  }
  (void)start.release();  // the thread's now
  return 0;
}

base::Status Server::Serve(Listener& listener) {
  const ServerOptions& options = shared_->options;
  const std::size_t descriptors = SoftDescriptorLimit();
  const std::size_t cap = ConnectionCap(options.max_connections, descriptors);
  Refuser refuser(std::max<std::size_t>(DescriptorReserve(descriptors) / 4, 1));
  LogThrottle over_limit;
  LogThrottle no_thread;
  // A TLS client could not read a plain reply: it is only closed, in order.
  const bool plain = options.tls == nullptr;
  const auto reply = [plain](std::string_view why) { return plain ? wire::Refusal(503, why) : std::string(); };
  const auto held = [](std::size_t n) {
    return n == 0 ? std::string() : " (" + std::to_string(n) + " more since the last line)";
  };
  for (;;) {
    auto conn = listener.Accept();
    if (!conn) return std::unexpected(conn.error());
    base::UniqueFd fd = std::move(*conn);
    const auto accepted = Clock::now();
    if (shared_->live.load() >= cap) {
      refuser.Refuse(std::move(fd), reply("too many open connections"));
      if (const auto n = over_limit.Allow(accepted)) {
        Report(options, "http: " + std::to_string(cap) +
                            " connections open, the most allowed: new connections are answered 503" + held(*n));
      }
      continue;
    }
    if (const int error = StartConnectionThread(fd, accepted); error != 0) {
      // No thread to be had: answer this connection rather than reset it, and go on.
      refuser.Refuse(std::move(fd), reply("server overloaded, try again later"));
      if (const auto n = no_thread.Allow(accepted)) {
        Report(options,
               "http: cannot start a connection thread: " + base::ErrnoText(error) + "; answered 503" + held(*n));
      }
    }
  }
}

base::Status ListenAndServe(std::string_view address, Handler handler, ServerOptions options) {
  auto listener = Listener::Listen(address);
  if (!listener) return std::unexpected(listener.error());
  Server server(std::move(handler), std::move(options));
  return server.Serve(*listener);
}

}  // namespace http
