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
  std::string method;   // as sent: "GET", "HEAD", "POST", or any other token
  std::string target;   // the request target as sent, e.g. "//metrics?x=1"
  std::string path;     // target up to '?', not decoded
  std::string query;    // after '?', without it; empty when absent
  unsigned version = 11;  // 10 or 11
  std::vector<Header> headers;  // in arrival order

  // The first header of that name (case-insensitive), or empty.
  [[nodiscard]] std::string_view HeaderValue(std::string_view name) const;
  // Every header line of that name, in order.
  [[nodiscard]] std::vector<std::string_view> HeaderValues(std::string_view name) const;
  [[nodiscard]] bool HasHeader(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<Header> headers;
  std::string body;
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
