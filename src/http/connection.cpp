// The one translation unit that includes Boost.Beast: reading requests off a connection and
// answering them, one after the other.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <optional>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "base/text.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http/streamed_reply.hpp"
#include "http/wire.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// A connection's transport as Beast's synchronous read stream.
class TransportStream {
 public:
  explicit TransportStream(Transport& transport) : transport_(transport) {}

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      asio::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      const auto n = transport_.Read(b.data(), b.size());
      if (!n) {
        ec = asio::error::connection_reset;
        return 0;
      }
      ec = *n == 0 ? beast::error_code(asio::error::eof) : beast::error_code();
      return *n;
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
  Transport& transport_;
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

bool ParseError(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

// How a connection ends when one of the steps of serving a request ends it.
struct Ending {
  enum class Kind : std::uint8_t {
    kRefuse,  // the server answers the request itself (status, detail), then closes as for kDone
    kGone,    // the client ended or broke the connection: close at once
    kCut,     // a deadline passed or a write failed: close at once with a reset
    kDone,    // the last reply is out: close without cutting it off
  };
  Kind kind = Kind::kGone;
  int status = 0;
  std::string_view detail;
};

using Step = std::optional<Ending>;  // empty: go on with the next step

constexpr Ending Refuse(int status, std::string_view detail = {}) {
  return Ending{Ending::Kind::kRefuse, status, detail};
}
constexpr Ending kGone{Ending::Kind::kGone, 0, {}};
constexpr Ending kCut{Ending::Kind::kCut, 0, {}};
constexpr Ending kDone{Ending::Kind::kDone, 0, {}};

// How a read that Beast reports as failed ends the connection: our stream reports a broken or
// timed-out transport as a reset, everything else is the client's doing.
Ending ReadFailure(const beast::error_code& ec) { return ec == asio::error::connection_reset ? kCut : kGone; }

// One request and what the server makes of it.
struct Exchange {
  Request request;
  RequestParser parser{request};
  Response response;
  bool asterisk = false;  // the target "*", which only OPTIONS may name
  bool keep_alive = true;
};

constexpr std::string_view kUnsupportedCoding = "unsupported transfer encoding";

// Whether the Transfer-Encoding lines of a request are the one coding the server reads: exactly
// one line, "chunked". Anything else would leave the body's end unknown.
bool ReadableTransferEncoding(const Request& r) {
  const auto lines = r.HeaderValues("Transfer-Encoding");
  if (lines.empty()) return true;
  return lines.size() == 1 && EqualFold(base::Trim(lines.front(), " \t"), "chunked");
}

class Connection {
 public:
  Connection(Transport& transport, const Handler& handler, const Timeouts& timeouts, Clock::time_point accepted)
      : transport_(transport),
        handler_(handler),
        timeouts_(timeouts),
        stream_(transport),
        head_deadline_(DeadlineAfter(accepted, timeouts.read_header)) {}

  // Serves requests in order until a step ends the connection, then ends it as that step says.
  void Serve() {
    for (bool first = true;; first = false) {
      Exchange x;
      Step end = first ? std::nullopt : AwaitNext();
      if (!end) end = ReadHead(x);
      if (!end) end = CheckHead(x);
      if (!end) end = ReadBody(x);
      if (!end) end = Answer(x);
      if (!end) end = WriteReply(x);
      if (end) return End(*end);
    }
  }

 private:
  // After a reply, on a connection kept alive: the wait for the next request. With an idle
  // time-out its first bytes must come within it, and the rest of its head within the header
  // time-out from then; without one the header time-out bounds both together.
  Step AwaitNext() {
    const auto now = Clock::now();
    if (buffer_.size() == 0 && timeouts_.idle.count() > 0) {
      transport_.SetDeadline(DeadlineAfter(now, timeouts_.idle));
      auto room = buffer_.prepare(kFirstRead);
      const auto n = transport_.Read(room.data(), room.size());
      if (!n) return kCut;
      if (*n == 0) return kGone;
      buffer_.commit(*n);
      head_deadline_ = DeadlineAfter(Clock::now(), timeouts_.read_header);
      return std::nullopt;
    }
    head_deadline_ = DeadlineAfter(now, timeouts_.read_header);
    return std::nullopt;
  }

  // The request line and header fields.
  Step ReadHead(Exchange& x) {
    transport_.SetDeadline(head_deadline_);
    x.parser.header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
    x.parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::error_code ec;
    try {
      bhttp::read_header(stream_, buffer_, x.parser, ec);
    } catch (const std::exception&) {
      ec = bhttp::error::bad_value;
    }
    if (!ec) return std::nullopt;
    if (ec == bhttp::error::header_limit) return Refuse(431);
    // Beast's own objection to a coding list (chunked twice, chunked not last).
    if (ec == bhttp::error::bad_transfer_encoding) return Refuse(501, kUnsupportedCoding);
    if (ec == bhttp::error::bad_version && OtherVersion(buffer_)) return Refuse(505, "unsupported protocol version");
    if (ParseError(ec)) return Refuse(400);
    return ReadFailure(ec);  // before or in the middle of a request
  }

  // What the head must hold before the request is served: one Host (HTTP/1.1), a target we can
  // route, an expectation we can meet (answering 100 Continue when the body is still to come).
  Step CheckHead(Exchange& x) {
    Request& r = x.request;
    r.version = x.parser.version == 10 ? 10 : 11;
    if (r.version == 11 && x.parser.hosts == 0) return Refuse(400, "missing required Host header");
    if (x.parser.hosts > 1) return Refuse(400, "too many Host headers");
    if (!ReadableTransferEncoding(r)) return Refuse(501, kUnsupportedCoding);
    x.asterisk = r.target == "*";
    if (!x.asterisk && !SplitTarget(r)) return Refuse(400);
    if (const auto expect = r.HeaderValue("Expect"); !expect.empty()) {
      if (!EqualFold(expect, "100-continue")) return Refuse(417);
      if (r.version == 11 && !x.parser.is_done()) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        transport_.SetDeadline(DeadlineAfter(Clock::now(), timeouts_.write));
        if (!transport_.Write(kContinue, {})) return kCut;
      }
    }
    x.keep_alive = x.parser.keep_alive();
    return std::nullopt;
  }

  // The body, read and dropped, so that the next pipelined request starts where it should; it
  // gets as long as the head did.
  Step ReadBody(Exchange& x) {
    if (x.parser.is_done()) return std::nullopt;
    transport_.SetDeadline(DeadlineAfter(Clock::now(), timeouts_.read_header));
    beast::error_code ec;
    try {
      bhttp::read(stream_, buffer_, x.parser, ec);
    } catch (const std::exception&) {
      ec = bhttp::error::bad_value;
    }
    if (!ec) return std::nullopt;
    return ParseError(ec) ? Refuse(400) : ReadFailure(ec);
  }

  // The handler's reply, or the server's own to the target "*". A handler that throws loses the
  // connection, not the server.
  Step Answer(Exchange& x) {
    const Request& r = x.request;
    if (x.asterisk) {
      if (r.method == "OPTIONS") {
        x.response.SetHeader("Content-Length", "0");
      } else {
        x.response.status = 400;
        x.response.SetHeader("Connection", "close");
      }
      return std::nullopt;
    }
    try {
      handler_(r, x.response);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "http: panic serving %s %s: %s\n", r.method.c_str(), r.target.c_str(), e.what());
      return kGone;
    } catch (...) {
      std::fprintf(stderr, "http: panic serving %s %s\n", r.method.c_str(), r.target.c_str());
      return kGone;
    }
    return std::nullopt;
  }

  // The reply, within the write time-out from its start; a streamed body is encoded while it goes.
  Step WriteReply(Exchange& x) {
    if (x.response.stream) return WriteStreamed(x);
    const auto head = wire::BuildHead(x.request, x.response, x.keep_alive);
    const std::string_view body = head.send_body ? std::string_view(x.response.body) : std::string_view{};
    transport_.SetDeadline(DeadlineAfter(Clock::now(), timeouts_.write));
    const bool written = transport_.Write(head.text, body);
    if (x.response.on_finished) x.response.on_finished(written);
    if (!written) return kCut;
    if (head.close) return kDone;
    return std::nullopt;
  }

  Step WriteStreamed(Exchange& x) {
    transport_.SetDeadline(DeadlineAfter(Clock::now(), timeouts_.write));
    StreamedReply reply(transport_, x.request, x.response, x.keep_alive);
    x.response.stream(reply);
    const bool written = reply.Finish();
    if (x.response.on_finished) x.response.on_finished(written);
    if (!written) return kCut;
    if (reply.close()) return kDone;
    return std::nullopt;
  }

  void End(const Ending& end) {
    switch (end.kind) {
      case Ending::Kind::kRefuse:
        transport_.SetDeadline(DeadlineAfter(Clock::now(), timeouts_.write));
        if (!transport_.Write(wire::Refusal(end.status, end.detail), {})) return transport_.Cut();
        return transport_.Finish();
      case Ending::Kind::kGone: return transport_.Abort();
      case Ending::Kind::kCut: return transport_.Cut();
      case Ending::Kind::kDone: return transport_.Finish();
    }
  }

  // What the first read of a kept-alive connection's next request asks for; the head of a usual
  // request fits.
  static constexpr std::size_t kFirstRead = 4096;

  Transport& transport_;
  const Handler& handler_;
  const Timeouts& timeouts_;
  TransportStream stream_;
  beast::flat_buffer buffer_;  // carries pipelined bytes from one request to the next
  Deadline head_deadline_;     // by when the head of the next request must be in
};

}  // namespace

void ServeConnection(Transport& transport, const Handler& handler, const Timeouts& timeouts,
                     Clock::time_point accepted) {
  Connection(transport, handler, timeouts, accepted).Serve();
}

}  // namespace http
