#include "http/server.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

namespace http {

Server::Server(Handler handler) : shared_(std::make_shared<Shared>()) { shared_->handler = std::move(handler); }

std::size_t Server::live_connections() const { return shared_->live.load(); }

base::Status Server::Serve(Listener& listener) {
  for (;;) {
    auto conn = listener.Accept();
    if (!conn) return std::unexpected(conn.error());
    const int fd = *conn;
    shared_->live.fetch_add(1);
    try {
      // Detached: the thread owns the connection and a share of the handler; the count lets
      // callers see that every connection thread has finished.
      std::thread([fd, shared = shared_] {
        ServeConnection(fd, shared->handler);
        shared->live.fetch_sub(1);
      }).detach();
    } catch (const std::system_error& e) {
      // No thread to be had: drop this connection rather than the server.
      shared_->live.fetch_sub(1);
      ::close(fd);
      std::fprintf(stderr, "http: cannot start connection thread: %s\n", e.what());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

base::Status ListenAndServe(std::string_view address, Handler handler) {
  auto listener = Listener::Listen(address);
  if (!listener) return std::unexpected(listener.error());
  Server server(std::move(handler));
  return server.Serve(*listener);
}

}  // namespace http
