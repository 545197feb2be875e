// The request and reply that handlers see; the server fills and writes them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;           // as sent: "GET", "HEAD", "POST", or any other token
  std::string target;           // the request target as sent, e.g. "//metrics?x=1"
  std::string path;             // target up to '?', not decoded
  std::string query;            // after '?', without it; empty when absent
  unsigned version = 11;        // 10 or 11
  std::vector<Header> headers;  // in arrival order

  // The first header of that name (case-insensitive), or empty.
  [[nodiscard]] std::string_view HeaderValue(std::string_view name) const;
  // Every header line of that name, in order.
  [[nodiscard]] std::vector<std::string_view> HeaderValues(std::string_view name) const;
  [[nodiscard]] bool HasHeader(std::string_view name) const;
};

// Takes a reply's body in pieces, for bodies too large to hold whole.
class BodyWriter {
 public:
  // Sends one piece on; false once the client is gone or the write deadline has passed, after
  // which every later piece is dropped.
  virtual bool Write(std::string_view piece) = 0;

 protected:
  ~BodyWriter() = default;
};

struct Response {
  int status = 200;
  std::vector<Header> headers;
  std::string body;
  // When set, the body is this function's pieces instead of `body`, written while it runs: a body
  // that comes as one piece goes out with Content-Length, a longer one in chunked transfer coding
  // (to an HTTP/1.0 client: up to the connection's end). For HEAD it runs only to count the length.
  std::function<void(BodyWriter&)> stream;
  // Called once the reply has been written to the client (true) or the write failed (false).
  std::function<void(bool written)> on_finished;

  // Replaces every header of that name (case-insensitive) with one line.
  void SetHeader(std::string_view name, std::string_view value);
  void RemoveHeader(std::string_view name);
  [[nodiscard]] std::string_view HeaderValue(std::string_view name) const;
};

using Handler = std::function<void(const Request&, Response&)>;

// ASCII case-insensitive comparison, as header names are compared.
[[nodiscard]] bool EqualFold(std::string_view a, std::string_view b);

}  // namespace http
