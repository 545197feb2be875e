// The blocking HTTP/1.x server: one thread per accepted connection, requests on a connection
// served in order (keep-alive and pipelining), every request handed to one handler.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "http/listener.hpp"
#include "http/message.hpp"

namespace http {

// The most header bytes (request line included) read before a request is refused with 431.
inline constexpr std::size_t kMaxHeaderBytes = (1u << 20) + 4096;

class Server {
 public:
  explicit Server(Handler handler);

  // Serves connections from the listener, each on a thread of its own, until accepting fails
  // for good; returns that failure. Connection threads outlive this call if still busy.
  [[nodiscard]] base::Status Serve(Listener& listener);

  // Connections being served at this moment.
  [[nodiscard]] std::size_t live_connections() const;

 private:
  struct Shared {
    Handler handler;
    std::atomic<std::size_t> live{0};
  };
  std::shared_ptr<Shared> shared_;
};

// Opens the listener on the address and serves on it with the handler; returns only on failure.
[[nodiscard]] base::Status ListenAndServe(std::string_view address, Handler handler);

// Serves one accepted connection on the calling thread until it ends, then closes fd.
void ServeConnection(int fd, const Handler& handler);

}  // namespace http
