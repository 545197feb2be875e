// The blocking HTTP/1.x server: one thread per accepted connection, requests on a connection
// served in order (keep-alive and pipelining), every request handed to one handler. Plain TCP,
// or TLS on every connection.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "http/listener.hpp"
#include "http/message.hpp"
#include "http/transport.hpp"

namespace http {

class TlsServer;

// The most header bytes (request line included) read before a request is refused with 431.
inline constexpr std::size_t kMaxHeaderBytes = (1u << 20) + 4096;

struct ServerOptions {
  // TLS on every connection when set; plain HTTP otherwise.
  std::shared_ptr<TlsServer> tls;
  // Where failed TLS handshakes are reported; LogToStderr when unset.
  ErrorLog error_log;
};

class Server {
 public:
  explicit Server(Handler handler, ServerOptions options = {});

  // Serves connections from the listener, each on a thread of its own, until accepting fails
  // for good; returns that failure. Connection threads outlive this call if still busy.
  [[nodiscard]] base::Status Serve(Listener& listener);

  // Connections being served at this moment.
  [[nodiscard]] std::size_t live_connections() const;

 private:
  struct Shared {
    Handler handler;
    ServerOptions options;
    std::atomic<std::size_t> live{0};
  };
  // The life of one accepted connection on its own thread: socket options, the TLS handshake
  // when asked for, then its requests.
  static void ServeAccepted(base::UniqueFd fd, const Shared& shared);

  std::shared_ptr<Shared> shared_;
};

// Opens the listener on the address and serves on it; returns only on failure.
[[nodiscard]] base::Status ListenAndServe(std::string_view address, Handler handler, ServerOptions options = {});

// Serves requests from one connection on the calling thread until it ends, then ends the
// transport (after a last reply, without cutting it off).
void ServeConnection(Transport& transport, const Handler& handler);

}  // namespace http
