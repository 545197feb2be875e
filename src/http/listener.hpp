// The TCP listener: host:port reading, socket set-up, and accepting with back-off on
// temporary failures.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace http {

// Where the server reports what goes wrong outside any request: failed accepts, failed TLS
// handshakes. One line each, without a line feed.
using ErrorLog = std::function<void(std::string_view)>;

// The default error log: standard error, each line after the local date and time.
void LogToStderr(std::string_view line);

// The address of a connected socket's peer ("127.0.0.1:51234", "[::1]:51234"), or empty.
[[nodiscard]] std::string PeerAddress(int fd);

struct HostPort {
  std::string host;
  std::string port;
};

// Splits "host:port", "[v6]:port" or ":port". The error reads "address <text>: <reason>", e.g.
// "address ::1:8090: too many colons in address".
[[nodiscard]] base::Result<HostPort> SplitHostPort(std::string_view address);

class Listener {
 public:
  Listener() = default;

  // Opens a listening TCP socket on the address. An empty host listens on every local address
  // (IPv6 and IPv4 together where the host has IPv6); an empty address means ":http" (port 80);
  // the port may be a number or a service name. Errors read like
  // "listen tcp 127.0.0.1:8090: bind: address already in use".
  [[nodiscard]] static base::Result<Listener> Listen(std::string_view address);

  // Takes over a socket that is already listening (one handed over by the service manager). Fails,
  // leaving fd closed, unless it is a listening TCP socket; the error begins with what.
  [[nodiscard]] static base::Result<Listener> Adopt(base::UniqueFd fd, std::string_view what);

  // Waits for the next connection and returns its socket, owned by the caller. Temporary failures (out of file
  // descriptors or buffers, aborted handshakes) are reported through the error log and retried
  // after 5 ms, doubling up to 1 s; any other failure is returned.
  [[nodiscard]] base::Result<base::UniqueFd> Accept();

  // Where temporary accept failures are reported; standard error when unset.
  void set_error_log(ErrorLog log) { error_log_ = std::move(log); }

  [[nodiscard]] int fd() const { return fd_.fd(); }
  // The bound address, e.g. "127.0.0.1:8090" or "[::]:8090".
  [[nodiscard]] const std::string& address() const { return address_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }

  void Close() { fd_.Reset(); }

 private:
  base::UniqueFd fd_;
  std::string address_;
  std::uint16_t port_ = 0;
  ErrorLog error_log_;
};

}  // namespace http
