// Arbitrary bytes as a client's side of a connection: the server must answer or close, never
// crash, hang or leak, whatever arrives.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "http/router.hpp"
#include "http/server.hpp"
#include "http/static_file.hpp"

namespace {

// The router is built on the first call and kept for every later input, so each run pays only for
// the connection and never for routing setup.
http::Router& FuzzRouter() {
  static http::Router* r = [] {
    auto* made = new http::Router;
    (void)made->Handle("/", [](const http::Request& req, http::Response& res) {
      // Echoes the method, path, query and every parsed header, so whatever the parser extracted
      // also passes through the response writer.
      res.body = req.method + " " + req.path + "?" + req.query;
      for (const auto& h : req.headers) res.body += "\n" + h.name + ": " + h.value;
    });
    (void)made->Handle("/tree/", [](const http::Request&, http::Response& res) { res.body = "tree"; });
    (void)made->Handle("/file", [](const http::Request& req, http::Response& res) {
      // A fixed path, so requests to /file drive the static-file code with whatever conditional or
      // range headers the input carries.
      http::ServeFile("/proc/self/cmdline-absent", req, res);
    });
    return made;
  }();
  return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fds[2];
  // When no socket pair can be had, the input is skipped and reported as handled.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  const int client = fds[0];
  const int server = fds[1];
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The writer pushes the input from the client end. MSG_NOSIGNAL turns a server that closed early
  // into an error instead of a SIGPIPE, and the half-close afterwards lets the server see end of
  // input.
  std::thread writer([client, &input] {
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = ::send(client, input.data() + done, input.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::shutdown(client, SHUT_WR);
  });
  // The reader drains replies so the server's writes never stall on a full socket buffer. It joins
  // the writer before closing the client end, so the descriptor is not closed while sends may
  // still use it.
  std::thread reader([client, &writer] {
    char buf[65536];
    while (::recv(client, buf, sizeof buf, 0) > 0) {
    }
    writer.join();
    ::close(client);
  });
  const auto handler = FuzzRouter().AsHandler();
  const auto transport = http::MakePlainTransport(base::UniqueFd(server));
  // Runs the connection on this thread until it ends; reader.join then waits until the client side
  // has seen end of stream.
  http::ServeConnection(*transport, handler);
  reader.join();
  return 0;
}
