// The one translation unit that includes Boost.Beast: reading requests off a connection.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <limits>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "http/router.hpp"
#include "http/server.hpp"
#include "http/wire.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// A blocking socket as Beast's synchronous stream: plain recv/send, no executor.
class FdStream {
 public:
  explicit FdStream(int fd) : fd_(fd) {}

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      asio::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      for (;;) {
        const ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
        if (n > 0) {
          ec = {};
          return static_cast<std::size_t>(n);
        }
        if (n == 0) {
          ec = asio::error::eof;
          return 0;
        }
        if (errno == EINTR) continue;
        ec = beast::error_code(errno, boost::system::system_category());
        return 0;
      }
    }
    ec = {};
    return 0;
  }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    const auto n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  int fd_;
};

// Beast's parser feeding our Request directly. Bodies are counted and dropped: handlers do not
// read them, and they must be consumed so the next pipelined request starts where it should.
class RequestParser final : public bhttp::basic_parser<true> {
 public:
  explicit RequestParser(Request& request) : request_(request) {}

  unsigned version = 11;
  std::size_t hosts = 0;

 private:
  void on_request_impl(bhttp::verb, beast::string_view method, beast::string_view target, int v,
                       beast::error_code&) override {
    version = static_cast<unsigned>(v);
    request_.method.assign(method.data(), method.size());
    request_.target.assign(target.data(), target.size());
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
  void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value, beast::error_code&) override {
    request_.headers.push_back(Header{std::string(name.data(), name.size()), std::string(value.data(), value.size())});
    if (EqualFold(std::string_view(name.data(), name.size()), "Host")) ++hosts;
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
  std::size_t on_body_impl(beast::string_view body, beast::error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code&) override {
    return body.size();
  }
  void on_finish_impl(beast::error_code&) override {}

  Request& request_;
};

// Whether a request line Beast refused for its version names a well-formed other version
// ("HTTP/2.0"), which is answered 505 rather than 400.
bool OtherVersion(const beast::flat_buffer& buffer) {
  const std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.data().size());
  const auto eol = data.find("\r\n");
  if (eol == std::string_view::npos) return false;
  const auto line = data.substr(0, eol);
  const auto sp = line.rfind(' ');
  if (sp == std::string_view::npos || line.find(' ') == sp) return false;
  const auto v = line.substr(sp + 1);
  return v.size() == 8 && v.starts_with("HTTP/") && std::isdigit(static_cast<unsigned char>(v[5])) && v[6] == '.' &&
         std::isdigit(static_cast<unsigned char>(v[7]));
}

// Ends the connection without cutting off the reply just sent: half-close, then read and drop
// what the client still sends for a short while, so the kernel does not answer it with a reset.
void LingerClose(int fd) {
  ::shutdown(fd, SHUT_WR);
  char scratch[16384];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  std::size_t drained = 0;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || drained > (4u << 20)) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void Refuse(int fd, int status, std::string_view detail) {
  const auto reply = wire::Refusal(status, detail);
  if (wire::SendAll(fd, reply, {})) {
    LingerClose(fd);
  } else {
    ::close(fd);
  }
}

bool ValidEscapes(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      return false;
    }
    i += 2;
  }
  return true;
}

// Splits the request target into path and query. Origin form ("/p?q") and absolute form
// ("http://host/p?q") are accepted; false for anything else or for a malformed escape in the path.
bool SplitTarget(Request& r) {
  std::string_view t = r.target;
  if (!t.empty() && t.front() != '/') {
    const auto scheme_end = t.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return false;
    for (char c : t.substr(0, scheme_end)) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    t.remove_prefix(scheme_end + 3);
    const auto path_start = t.find_first_of("/?");
    t = path_start == std::string_view::npos ? std::string_view{} : t.substr(path_start);
  }
  const auto q = t.find('?');
  r.path.assign(t.substr(0, q));
  r.query.assign(q == std::string_view::npos ? std::string_view{} : t.substr(q + 1));
  if (r.path.empty()) r.path = "/";
  return ValidEscapes(r.path);
}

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

bool ParseError(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

}  // namespace

void ServeConnection(int fd, const Handler& handler) {
  SetSocketOptions(fd);
  FdStream stream(fd);
  beast::flat_buffer buffer;  // carries pipelined bytes from one request to the next
  for (;;) {
    Request request;
    RequestParser parser(request);
    parser.header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::error_code ec;
    try {
      bhttp::read_header(stream, buffer, parser, ec);
    } catch (const std::exception&) {
      ec = bhttp::error::bad_value;
    }
    if (ec) {
      if (ec == bhttp::error::header_limit) {
        Refuse(fd, 431, {});
      } else if (ec == bhttp::error::bad_version && OtherVersion(buffer)) {
        Refuse(fd, 505, "unsupported protocol version");
      } else if (ParseError(ec)) {
        Refuse(fd, 400, {});
      } else {
        ::close(fd);  // the client went away, before or in the middle of a request
      }
      return;
    }

    request.version = parser.version == 10 ? 10 : 11;
    if (request.version == 11 && parser.hosts == 0) {
      Refuse(fd, 400, "missing required Host header");
      return;
    }
    if (parser.hosts > 1) {
      Refuse(fd, 400, "too many Host headers");
      return;
    }
    const bool asterisk = request.target == "*";
    if (!asterisk && !SplitTarget(request)) {
      Refuse(fd, 400, {});
      return;
    }
    if (const auto expect = request.HeaderValue("Expect"); !expect.empty()) {
      if (!EqualFold(expect, "100-continue")) {
        Refuse(fd, 417, {});
        return;
      }
      if (request.version == 11 && !parser.is_done()) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        if (!wire::SendAll(fd, kContinue, {})) {
          ::close(fd);
          return;
        }
      }
    }
    const bool keep_alive = parser.keep_alive();

    if (!parser.is_done()) {
      try {
        bhttp::read(stream, buffer, parser, ec);
      } catch (const std::exception&) {
        ec = bhttp::error::bad_value;
      }
      if (ec) {
        if (ParseError(ec)) {
          Refuse(fd, 400, {});
        } else {
          ::close(fd);
        }
        return;
      }
    }

    Response response;
    if (asterisk) {
      if (request.method == "OPTIONS") {
        response.SetHeader("Content-Length", "0");
      } else {
        response.status = 400;
        response.SetHeader("Connection", "close");
      }
    } else {
      try {
        handler(request, response);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "http: panic serving %s %s: %s\n", request.method.c_str(), request.target.c_str(), e.what());
        ::close(fd);
        return;
      } catch (...) {
        std::fprintf(stderr, "http: panic serving %s %s\n", request.method.c_str(), request.target.c_str());
        ::close(fd);
        return;
      }
    }

    const auto head = wire::BuildHead(request, response, keep_alive);
    const bool written = wire::SendAll(fd, head.text, head.send_body ? std::string_view(response.body) : std::string_view{});
    if (response.on_finished) response.on_finished(written);
    if (!written) {
      ::close(fd);
      return;
    }
    if (head.close) {
      LingerClose(fd);
      return;
    }
  }
}

}  // namespace http
