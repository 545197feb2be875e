#include "http/server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

#include "http/tls_server.hpp"

namespace http {
namespace {

void SetSocketOptions(int fd) {
  const int one = 1;
  // Small replies go out at once; dead peers are noticed by the kernel's keep-alive probes,
  // since the server itself has no idle time-out.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  const int idle = 15;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof idle);
}

}  // namespace

Server::Server(Handler handler, ServerOptions options) : shared_(std::make_shared<Shared>()) {
  shared_->handler = std::move(handler);
  shared_->options = std::move(options);
}

std::size_t Server::live_connections() const { return shared_->live.load(); }

void Server::ServeAccepted(base::UniqueFd fd, const Shared& shared) {
  SetSocketOptions(fd.fd());
  if (shared.options.tls == nullptr) {
    const auto transport = MakePlainTransport(std::move(fd));
    ServeConnection(*transport, shared.handler);
    return;
  }
  const std::string peer = PeerAddress(fd.fd());
  auto started = shared.options.tls->Accept(std::move(fd));
  if (!started) {
    const std::string line = "http: TLS handshake error from " + peer + ": " + started.error().text();
    if (shared.options.error_log) {
      shared.options.error_log(line);
    } else {
      LogToStderr(line);
    }
    return;
  }
  if (*started != nullptr) ServeConnection(**started, shared.handler);
}

base::Status Server::Serve(Listener& listener) {
  for (;;) {
    auto conn = listener.Accept();
    if (!conn) return std::unexpected(conn.error());
    shared_->live.fetch_add(1);
    try {
      // Detached: the thread owns the connection and a share of the handler; the count lets
      // callers see that every connection thread has finished.
      std::thread([fd = std::move(*conn), shared = shared_]() mutable {
        ServeAccepted(std::move(fd), *shared);
        shared->live.fetch_sub(1);
      }).detach();
    } catch (const std::system_error& e) {
      // No thread to be had: drop this connection (the lambda that held it closed it) rather
      // than the server.
      shared_->live.fetch_sub(1);
      std::fprintf(stderr, "http: cannot start connection thread: %s\n", e.what());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
