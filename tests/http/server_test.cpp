/*
 * Drives the HTTP server end to end over loopback with a raw client that parses status lines,
 * headers, and fixed-length, chunked and read-to-close bodies itself. The ServerTest fixture
 * listens on a kernel-chosen port and serves from a background thread. Its handler's reply depends
 * on the path, and on_finished callbacks count written and failed replies. Derived fixtures supply
 * ServerOptions for short time-outs or a two-connection limit. TearDown waits for every connection
 * thread before Stop and join, so tests must drop their clients first. Standalone tests cover
 * Stop, several listeners, a failing listener and the connection-cap arithmetic.
 */
#include "http/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http/http_date.hpp"

namespace http {
namespace {

// Headers are keyed by lower-cased name so lookups ignore the server's casing; a repeated header
// keeps only its last value.
struct Reply {
  std::string status_line;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;                            // decoded, when chunked
  std::string wire_body;                       // as it came, chunk lines and all
};

// A raw client: writes bytes as given and reads replies off the stream itself.
class Client {
 public:
  // A failed connect leaves connected_ false instead of throwing, so tests assert on connected()
  // or on Send.
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval tv{30, 0};  // a broken server fails the test instead of hanging it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Client() { Close(); }
  // fd_ goes back to -1 so the destructor after Close or Abort does not close the descriptor
  // again.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes with a reset instead of an orderly end.
  void Abort() {
    // l_onoff 1 with l_linger 0 makes close discard unsent data and send a reset.
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
  }
  [[nodiscard]] bool connected() const { return connected_; }

  // Loops because send may take only part of the data; MSG_NOSIGNAL turns a closed peer into a
  // false return instead of a SIGPIPE.
  bool Send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // One reply; no body is read for HEAD requests or 1xx/204/304 statuses.
  std::optional<Reply> Read(bool head_request = false) {
    // Bytes past the blank line may be body or a pipelined next reply, so they stay in buf_.
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return std::nullopt;
    }
    Reply r;
    // The view keeps the last header line's CRLF (end + 2), so every pass below finds a line
    // ending and the loop stops at an empty view.
    std::string_view head(buf_.data(), end + 2);
    auto line_end = head.find("\r\n");
    r.status_line = std::string(head.substr(0, line_end));
    head.remove_prefix(line_end + 2);
    while (!head.empty()) {
      line_end = head.find("\r\n");
      auto line = head.substr(0, line_end);
      const auto colon = line.find(':');
      std::string name(line.substr(0, colon));
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      r.headers[name] = std::string(value);
      head.remove_prefix(line_end + 2);
    }
    buf_.erase(0, end + 4);
    // The status digits sit at offset 9 of "HTTP/1.1 200 OK" and of the HTTP/1.0 form alike.
    const int status = std::stoi(r.status_line.substr(9, 3));
    std::size_t length = 0;
    // Replies to HEAD and statuses below 200, 204 and 304 end at the head, so an interim 100
    // Continue leaves the final reply buffered.
    if (!head_request && status >= 200 && status != 204 && status != 304) {
      if (const auto coding = r.headers.find("transfer-encoding");
          coding != r.headers.end() && coding->second == "chunked") {
        if (!ReadChunked(r)) return std::nullopt;
        return r;
      }
      if (r.headers.contains("content-length")) {
        length = std::stoul(r.headers["content-length"]);
      } else {
        while (Fill()) {
        }
        length = buf_.size();
      }
    }
    // A connection that ends before the full length yields nullopt.
    while (buf_.size() < length) {
      if (!Fill()) return std::nullopt;
    }
    r.body = buf_.substr(0, length);
    // Without chunking the wire bytes and the body are the same.
    r.wire_body = r.body;
    buf_.erase(0, length);
    return r;
  }

  // A chunked body: size lines in hex, each chunk followed by CRLF, ended by a zero-size chunk
  // and an empty line (no trailer fields).
  bool ReadChunked(Reply& r) {
    // One chunk per pass: for "3\r\naaa\r\n", eol is 1 and size 3, so it waits for 1 + 2 + 3 + 2 =
    // 8 bytes and drops them all.
    for (;;) {
      std::size_t eol;
      while ((eol = buf_.find("\r\n")) == std::string::npos) {
        if (!Fill()) return false;
      }
      const std::size_t size = std::stoul(buf_.substr(0, eol), nullptr, 16);
      while (buf_.size() < eol + 2 + size + 2) {
        if (!Fill()) return false;
      }
      // Chunk data not followed by CRLF counts as a failed read.
      if (buf_.compare(eol + 2 + size, 2, "\r\n") != 0) return false;
      r.body += buf_.substr(eol + 2, size);
      r.wire_body += buf_.substr(0, eol + 2 + size + 2);
      buf_.erase(0, eol + 2 + size + 2);
      // For "0\r\n\r\n" the span eol + 2 + 0 + 2 already covered the final empty line, so nothing
      // is left over.
      if (size == 0) return true;
    }
  }

  // True when the server has closed the connection and nothing more is buffered.
  bool AtEof() { return buf_.empty() && !Fill(); }

  // Reads and drops until the server ends the connection: true then (an orderly end or a reset);
  // false when the server kept it open for the whole receive time-out.
  bool ClosedByServer() {
    char tmp[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n > 0) continue;
      // A receive time-out leaves errno at EAGAIN or EWOULDBLOCK and counts as not closed; a reset
      // counts as closed.
      return n == 0 || errno == ECONNRESET;
    }
  }

  // Sends one byte, without blocking: false once the server has closed.
  bool Trickle(char c) {
    char tmp[256];
    // A zero from the non-blocking recv means the server ended the stream; any reply bytes read
    // are dropped. A full or closed socket makes the send return false.
    if (::recv(fd_, tmp, sizeof tmp, MSG_DONTWAIT) == 0) return false;
    return ::send(fd_, &c, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
  }

  // Asks the kernel for a small receive buffer, so that a large reply stalls the server's writes.
  void ShrinkReceiveBuffer() {
    // The kernel may adjust the size asked for; it only has to be far below the 16 MiB replies.
    const int size = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }

 private:
  // End of stream, reset and receive time-out all return false alike.
  bool Fill() {
    char tmp[65536];
    const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};

// Polls for about 30 s (3000 tries 10 ms apart), then checks once more so a condition met at the
// last moment still passes.
template <class Pred>
bool Eventually(Pred pred) {
  for (int i = 0; i < 3000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

class ServerTest : public ::testing::Test {
 protected:
  // Called from SetUp, after construction, so a derived fixture's override takes effect.
  virtual ServerOptions Options() { return {}; }

  void SetUp() override {
    // Port 0 lets the kernel choose a free port, read back through port().
    auto l = Listener::Listen("127.0.0.1:0");
    ASSERT_TRUE(l) << l.error().text();
    listener_ = std::move(*l);
    // Routes every request to Handle, so the counters below see every reply.
    server_ = std::make_unique<Server>([this](const Request& req, Response& res) { Handle(req, res); }, Options());
    // Serve blocks until Stop; its result is checked in TearDown after the join.
    serving_ = std::thread([this] { result_ = server_->Serve(listener_); });
  }
  void TearDown() override {
    // Every test's clients are gone by now: their connections end without being cut.
    EXPECT_TRUE(Eventually([&] { return server_->live_connections() == 0; })) << "a connection thread was left behind";
    // Stop must come before join, or Serve never returns and the join hangs.
    server_->Stop();
    serving_.join();
    EXPECT_TRUE(result_.has_value()) << result_.error().text();
  }

  void Handle(const Request& req, Response& res) {
    // FailingHandlerDropsOnlyItsConnection expects this connection closed with no reply.
    if (req.path == "/throw") throw std::runtime_error("handler failed");
    if (req.path == "/stream") {
      // The query's letters, each a piece of its own ("-": no piece at all).
      res.SetHeader("Content-Type", "text/plain; charset=utf-8");
      // The query is copied into the lambda; "abc" writes "aaa", "bbb" and "ccc", and "-" writes
      // nothing.
      res.stream = [pieces = req.query](BodyWriter& w) {
        for (const char c : pieces) {
          if (c != '-') {
            EXPECT_TRUE(w.Write(std::string(3, c)));
          }
        }
      };
      // Counts only replies written in full; StreamedBodies expects nine.
      res.on_finished = [this](bool written) {
        if (written) finished_++;
      };
      return;
    }
    if (req.path == "/bigstream") {
      // 16 MiB in 64 KiB pieces, stopping at the first piece that cannot go out.
      res.stream = [this](BodyWriter& w) {
        // 256 pieces of 64 KiB make the 16 MiB total.
        const std::string piece(64u << 10, 'x');
        for (int i = 0; i < 256; ++i) {
          if (!w.Write(piece)) {
            stream_refused_++;
            EXPECT_FALSE(w.Write(piece)) << "a piece went out after one was refused";
            return;
          }
        }
      };
      res.on_finished = [this](bool written) { (written ? big_written_ : big_failed_)++; };
      return;
    }
    if (req.path == "/big") {
      // 16 MiB is far more than the socket buffers hold, so writing waits on the client reading or
      // leaving.
      res.body.assign(16u << 20, 'x');
      res.on_finished = [this](bool written) { (written ? big_written_ : big_failed_)++; };
      return;
    }
    res.SetHeader("Content-Type", "text/plain; charset=utf-8");
    // HTTP/1.0 shows as "10" here, as Http10ClosesUnlessAskedToKeepAlive expects.
    res.SetHeader("X-Version", std::to_string(req.version));
    res.body = req.method + " " + req.path + " ?" + req.query;
    if (req.HasHeader("X-Echo")) res.body += " " + std::string(req.HeaderValue("X-Echo"));
    res.on_finished = [this](bool written) {
      if (written) finished_++;
    };
  }

  std::uint16_t port() const { return listener_.port(); }

  Listener listener_;
  std::unique_ptr<Server> server_;
  std::thread serving_;
  // Written by the serving thread; read in TearDown only after the join.
  base::Status result_;
  // These counters are atomic because on_finished runs on connection threads while the test thread
  // polls them.
  std::atomic<int> finished_{0};
  std::atomic<int> big_written_{0};
  std::atomic<int> big_failed_{0};
  std::atomic<int> stream_refused_{0};
};

// Without a Connection header an HTTP/1.1 connection stays open, so all three requests share one
// socket.
TEST_F(ServerTest, KeepAliveServesRequestsInOrderWithDate) {
  Client c(port());
  ASSERT_TRUE(c.connected());
  for (const char* path : {"/a", "/b?x=1", "/c"}) {
    ASSERT_TRUE(c.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: t\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status_line, "HTTP/1.1 200 OK");
    const std::string p(path);
    const auto q = p.find('?');
    EXPECT_EQ(r->body, "GET " + p.substr(0, q) + " ?" + (q == std::string::npos ? "" : p.substr(q + 1)));
    EXPECT_EQ(r->headers["content-length"], std::to_string(r->body.size()));
    EXPECT_TRUE(ParseHTTPDate(r->headers["date"]).has_value()) << r->headers["date"];
    EXPECT_FALSE(r->headers.contains("connection"));
  }
  // on_finished may run after the client already has the reply, so the count is polled.
  EXPECT_TRUE(Eventually([&] { return finished_ == 3; }));
}

TEST_F(ServerTest, PipelinedRequestsAnsweredInOrder) {
  Client c(port());
  std::string batch;
  for (int i = 0; i < 5; ++i) batch += "GET /p" + std::to_string(i) + " HTTP/1.1\r\nHost: t\r\n\r\n";
  // A body between pipelined requests must be consumed, not read as the next request.
  batch += "POST /body HTTP/1.1\r\nHost: t\r\nContent-Length: 12\r\n\r\nGET /no HTTP";
  batch += "PUT /chunked HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
  batch += "GET /last HTTP/1.1\r\nHost: t\r\n\r\n";
  // The twelve bytes "GET /no HTTP" are exactly the POST's Content-Length, so a server that
  // skipped the body would answer /no instead of /chunked.
  ASSERT_TRUE(c.Send(batch));
  for (int i = 0; i < 5; ++i) {
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "GET /p" + std::to_string(i) + " ?");
  }
  for (const char* want : {"POST /body ?", "PUT /chunked ?", "GET /last ?"}) {
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, want);
  }
}

TEST_F(ServerTest, HeadHasGetLengthAndNoBody) {
  Client c(port());
  ASSERT_TRUE(c.Send("GET /h HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto get = c.Read();
  ASSERT_TRUE(get);
  // The HEAD reply must give the length the body would have had, 9 bytes for "HEAD /h ?", and send
  // none of it.
  ASSERT_TRUE(c.Send("HEAD /h HTTP/1.1\r\nHost: t\r\n\r\nGET /after HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto head = c.Read(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(head->headers["content-length"], std::to_string(std::string("HEAD /h ?").size()));
  EXPECT_EQ(head->headers["content-type"], "text/plain; charset=utf-8");
  // Had the HEAD reply carried a body, this would read it as the next status line.
  auto after = c.Read();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(after->body, "GET /after ?");
}

// A streamed body: one piece goes out with Content-Length, more in chunks (HTTP/1.1) or up to the
// connection's end (HTTP/1.0); HEAD gets the length and no body.
TEST_F(ServerTest, StreamedBodies) {
  struct Case {
    std::string request;
    std::string status_line;
    std::map<std::string, std::string> headers;  // "" for a header that must be absent
    std::string wire_body;
    bool closes;
  };
  // The HTTP/1.0 case asks for keep-alive but must get no Connection header and a close, since its
  // body ends only with the connection; HEAD still reports the three pieces' 9 bytes.
  const std::vector<Case> cases = {
      {"GET /stream?- HTTP/1.1\r\nHost: t\r\n\r\n",
       "HTTP/1.1 200 OK",
       {{"content-length", "0"}, {"transfer-encoding", ""}},
       "",
       false},
      {"GET /stream?a HTTP/1.1\r\nHost: t\r\n\r\n",
       "HTTP/1.1 200 OK",
       {{"content-length", "3"}, {"transfer-encoding", ""}},
       "aaa",
       false},
      {"GET /stream?abc HTTP/1.1\r\nHost: t\r\n\r\n",
       "HTTP/1.1 200 OK",
       {{"content-length", ""}, {"transfer-encoding", "chunked"}},
       "3\r\naaa\r\n3\r\nbbb\r\n3\r\nccc\r\n0\r\n\r\n",
       false},
      {"GET /stream?abc HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0 200 OK",
       {{"content-length", ""}, {"transfer-encoding", ""}, {"connection", ""}},
       "aaabbbccc",
       true},
      {"HEAD /stream?abc HTTP/1.1\r\nHost: t\r\n\r\n",
       "HTTP/1.1 200 OK",
       {{"content-length", "9"}, {"transfer-encoding", ""}},
       "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Client client(port());
    ASSERT_TRUE(client.Send(c.request));
    // Read is told of HEAD so it does not wait for a body.
    auto r = client.Read(c.request.starts_with("HEAD"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status_line, c.status_line);
    EXPECT_EQ(r->headers["content-type"], "text/plain; charset=utf-8");
    for (const auto& [name, value] : c.headers) {
      if (value.empty()) {
        EXPECT_FALSE(r->headers.contains(name)) << name;
      } else {
        EXPECT_EQ(r->headers[name], value) << name;
      }
    }
    EXPECT_EQ(r->wire_body, c.wire_body);
    if (c.closes) {
      EXPECT_TRUE(client.AtEof());
    } else {
      // The connection goes on with the next request.
      ASSERT_TRUE(client.Send("GET /after HTTP/1.1\r\nHost: t\r\n\r\n"));
      auto after = client.Read();
      ASSERT_TRUE(after);
      EXPECT_EQ(after->body, "GET /after ?");
    }
  }
  // Each of the four cases that stay open adds one for its stream and one for /after; the closing
  // HTTP/1.0 case adds one: 2 * 4 + 1.
  EXPECT_TRUE(Eventually([&] { return finished_ == 2 * 4 + 1; }));
}

TEST_F(ServerTest, EveryMethodReachesTheHandler) {
  Client c(port());
  // Unknown and lower-case methods reach the handler exactly as sent.
  for (const char* method : {"GET", "POST", "DELETE", "OPTIONS", "PATCH", "BREW", "get"}) {
    ASSERT_TRUE(c.Send(std::string(method) + " /m HTTP/1.1\r\nHost: t\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r) << method;
    EXPECT_EQ(r->body, std::string(method) + " /m ?");
  }
}

TEST_F(ServerTest, Http10ClosesUnlessAskedToKeepAlive) {
  {
    Client c(port());
    ASSERT_TRUE(c.Send("GET /old HTTP/1.0\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status_line, "HTTP/1.0 200 OK");
    // The handler's X-Version header shows HTTP/1.0 as 10.
    EXPECT_EQ(r->headers["x-version"], "10");
    EXPECT_TRUE(c.AtEof());
  }
  {
    Client c(port());
    ASSERT_TRUE(c.Send("GET /k1 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->headers["connection"], "keep-alive");
    // Without keep-alive on this request the server closes after its reply.
    ASSERT_TRUE(c.Send("GET /k2 HTTP/1.0\r\n\r\n"));
    r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "GET /k2 ?");
    EXPECT_TRUE(c.AtEof());
  }
}

TEST_F(ServerTest, ConnectionCloseIsHonoured) {
  Client c(port());
  // The /never request after Connection: close must get no reply; AtEof shows the stream ends
  // right after the first.
  ASSERT_TRUE(
      c.Send("GET /bye HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\nGET /never HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->headers["connection"], "close");
  EXPECT_TRUE(c.AtEof());
}

TEST_F(ServerTest, MalformedRequestsAreRefusedAndClosed) {
  struct Case {
    const char* request;
    const char* status_line;
    const char* body;
  };
  // With gzip the server cannot find the body's end, so it closes rather than answer /smuggled;
  // identity with a length and a doubled chunked are refused the same way.
  const Case cases[] = {
      {"garbage\r\n\r\n", "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"GET /\r\n\r\n", "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"GET / HTTP/1.1\r\nBad Header\r\n\r\n", "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "400 Bad Request: missing required Host header"},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "400 Bad Request: too many Host headers"},
      {"GET /%zz HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"GET relative HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"GET / HTTP/2.0\r\nHost: t\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported",
       "505 HTTP Version Not Supported: unsupported protocol version"},
      {"POST / HTTP/1.1\r\nHost: t\r\nContent-Length: x\r\n\r\n", "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"GET / HTTP/1.1\r\nHost: t\r\nExpect: teapot\r\n\r\n", "HTTP/1.1 417 Expectation Failed",
       "417 Expectation Failed"},
      // A body whose end the server cannot find must not be read as the next request.
      {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: t\r\n\r\n",
       "HTTP/1.1 501 Not Implemented", "501 Not Implemented: unsupported transfer encoding"},
      {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented", "501 Not Implemented: unsupported transfer encoding"},
      {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: identity\r\nContent-Length: 1\r\n\r\nx",
       "HTTP/1.1 501 Not Implemented", "501 Not Implemented: unsupported transfer encoding"},
      {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented", "501 Not Implemented: unsupported transfer encoding"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.request);
    Client c(port());
    ASSERT_TRUE(c.Send(k.request));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status_line, k.status_line);
    EXPECT_EQ(r->body, k.body);
    EXPECT_EQ(r->headers["connection"], "close");
    EXPECT_EQ(r->headers["content-type"], "text/plain; charset=utf-8");
    EXPECT_TRUE(r->headers.contains("date"));
    EXPECT_TRUE(c.AtEof());
  }
}

TEST_F(ServerTest, OversizeHeaderGets431) {
  Client c(port());
  std::string request = "GET / HTTP/1.1\r\nHost: t\r\nX-Big: ";
  // 1 KiB past the header limit.
  request.append(kMaxHeaderBytes + 1024, 'a');
  request += "\r\n\r\n";
  (void)c.Send(request);  // the server may stop reading part-way
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status_line, "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(r->body, "431 Request Header Fields Too Large");
  EXPECT_TRUE(c.AtEof());

  // Just under the limit is served.
  Client ok(port());
  std::string fits = "GET /fits HTTP/1.1\r\nHost: t\r\nX-Big: ";
  // 4 KiB under the limit leaves room for the request line and the other headers.
  fits.append(kMaxHeaderBytes - 4096, 'a');
  fits += "\r\n\r\n";
  ASSERT_TRUE(ok.Send(fits));
  auto r2 = ok.Read();
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->status_line, "HTTP/1.1 200 OK");
}

TEST_F(ServerTest, ClientsThatVanishDoNotLeakConnections) {
  {
    // Each block closes its client on leaving scope in a different state: mid-head, mid-body,
    // idle, reset before the head ends, and reset while a reply is due.
    Client mid_header(port());
    ASSERT_TRUE(mid_header.Send("GET / HTTP/1.1\r\nHost: t\r\nX-Partial"));
  }
  {
    Client mid_body(port());
    ASSERT_TRUE(mid_body.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n0123456789"));
  }
  {
    Client idle(port());
    ASSERT_TRUE(idle.connected());
  }
  {
    Client reset(port());
    ASSERT_TRUE(reset.Send("GET / HTTP/1.1\r\nHost: t\r\n"));
    reset.Abort();
  }
  {
    // Gone before a 16 MiB reply is written: the write fails and the handler hears of it.
    Client mid_reply(port());
    ASSERT_TRUE(mid_reply.Send("GET /big HTTP/1.1\r\nHost: t\r\n\r\n"));
    mid_reply.Abort();
  }
  // The aborted /big reply must end with on_finished(false), never counted as written.
  EXPECT_TRUE(Eventually([&] { return big_written_ + big_failed_ == 1; }));
  EXPECT_EQ(big_failed_, 1);
  EXPECT_TRUE(Eventually([&] { return server_->live_connections() == 0; }));

  // The server still serves.
  Client c(port());
  ASSERT_TRUE(c.Send("GET /still HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "GET /still ?");
}

TEST_F(ServerTest, FailingHandlerDropsOnlyItsConnection) {
  Client c(port());
  ASSERT_TRUE(c.Send("GET /throw HTTP/1.1\r\nHost: t\r\n\r\n"));
  // The server closes with no reply, so Read meets the end of the stream and returns nullopt.
  EXPECT_FALSE(c.Read().has_value());
  Client next(port());
  ASSERT_TRUE(next.Send("GET /ok HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto r = next.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status_line, "HTTP/1.1 200 OK");
}

TEST_F(ServerTest, TargetsAndInterimReplies) {
  Client c(port());
  // An absolute-form target reaches the handler as path and query only.
  ASSERT_TRUE(c.Send("GET http://example.org/abs/x?q=1 HTTP/1.1\r\nHost: example.org\r\n\r\n"));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "GET /abs/x ?q=1");

  // Content-Length 0 shows the reply is not the handler's echo, which would not be empty.
  ASSERT_TRUE(c.Send("OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n"));
  r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(r->headers["content-length"], "0");

  // The body is held back until the interim 100 Continue arrives; Read gives that status no body.
  ASSERT_TRUE(c.Send("POST /upload HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n"));
  r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status_line, "HTTP/1.1 100 Continue");
  ASSERT_TRUE(c.Send("abc"));
  r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "POST /upload ?");
}

// Short time-outs; the parameter is the idle time-out (zero: the header time-out bounds the wait
// for a kept-alive connection's next request too).
class TimeoutTest : public ServerTest, public ::testing::WithParamInterface<std::chrono::milliseconds> {
 protected:
  // 300 ms for the head and for writes keeps each stall short; the idle time-out comes from the
  // parameter.
  ServerOptions Options() override {
    ServerOptions o;
    o.timeouts.read_header = std::chrono::milliseconds(300);
    o.timeouts.idle = GetParam();
    o.timeouts.write = std::chrono::milliseconds(300);
    return o;
  }
};

TEST_P(TimeoutTest, StalledClientsAreClosed) {
  {
    SCOPED_TRACE("connected, sends nothing");
    Client c(port());
    // Sends nothing at all, so only a server-side time-out ends the connection.
    EXPECT_TRUE(c.ClosedByServer());
  }
  {
    SCOPED_TRACE("a byte at a time, never ending the head");
    Client c(port());
    const std::string head = "GET / HTTP/1.1\r\nHost: t\r\nX-Slow: ";
    bool open = true;
    // Each byte is in time for its read; the head as a whole is not. Bounded: 600 bytes.
    for (int i = 0; open && i < 600; ++i) {
      // The head's bytes first, then 'a' without end; at 50 ms a byte, a 300 ms head limit passes
      // after about six bytes, well inside the 600-byte bound.
      open = c.Trickle(i < static_cast<int>(head.size()) ? head[static_cast<std::size_t>(i)] : 'a');
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(open) << "still open after 600 bytes";
    EXPECT_TRUE(c.ClosedByServer());
  }
  {
    SCOPED_TRACE("a body that never ends");
    Client c(port());
    // Only 10 of the 1000000 promised body bytes ever arrive.
    ASSERT_TRUE(c.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 1000000\r\n\r\n0123456789"));
    EXPECT_TRUE(c.ClosedByServer());
  }
  {
    SCOPED_TRACE("kept alive after a reply, then silent");
    Client c(port());
    ASSERT_TRUE(c.Send("GET /first HTTP/1.1\r\nHost: t\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "GET /first ?");
    // No second request comes: with idle 0 the header time-out ends the wait, otherwise the 300 ms
    // idle time-out does.
    EXPECT_TRUE(c.ClosedByServer());
  }
  EXPECT_TRUE(Eventually([&] { return server_->live_connections() == 0; }));
}

TEST_P(TimeoutTest, ReplyToAClientThatDoesNotReadIsAbandoned) {
  Client c(port());
  // A small receive buffer stops the kernel absorbing much of the 16 MiB, so the server's writes
  // stall until the 300 ms write time-out.
  c.ShrinkReceiveBuffer();
  ASSERT_TRUE(c.Send("GET /big HTTP/1.1\r\nHost: t\r\n\r\n"));
  // The 16 MiB reply cannot fit the socket buffers: the write waits for the client, then gives up.
  EXPECT_TRUE(Eventually([&] { return big_failed_ == 1; }));
  EXPECT_EQ(big_written_, 0);
  EXPECT_TRUE(Eventually([&] { return server_->live_connections() == 0; }));
}

TEST_P(TimeoutTest, StreamedReplyToAClientThatDoesNotReadIsAbandoned) {
  Client c(port());
  c.ShrinkReceiveBuffer();
  ASSERT_TRUE(c.Send("GET /bigstream HTTP/1.1\r\nHost: t\r\n\r\n"));
  // The pieces stop going out at the write time-out; the writer says so, and the reply ends.
  EXPECT_TRUE(Eventually([&] { return big_failed_ == 1; }));
  // Exactly one refused Write: the stream returns at its first failure.
  EXPECT_EQ(stream_refused_, 1);
  EXPECT_EQ(big_written_, 0);
  EXPECT_TRUE(Eventually([&] { return server_->live_connections() == 0; }));
}

// Prompt requests on one kept-alive connection are still served under these short time-outs.
TEST_P(TimeoutTest, RequestsInTimeAreServed) {
  Client c(port());
  for (const char* path : {"/a", "/b"}) {
    ASSERT_TRUE(c.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: t\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->body, std::string("GET ") + path + " ?");
  }
}

// Names each instance after which time-out bounds the wait between requests.
INSTANTIATE_TEST_SUITE_P(IdleTimeout, TimeoutTest,
                         ::testing::Values(std::chrono::milliseconds(0), std::chrono::milliseconds(300)),
                         [](const auto& info) { return info.param.count() == 0 ? "HeaderBound" : "IdleBound"; });

class ConnectionLimitTest : public ServerTest {
 protected:
  ServerOptions Options() override {
    ServerOptions o;
    // Two live connections fill the server; the third and later are answered 503.
    o.max_connections = 2;
    // Runs on server threads, hence the mutex shared with Log().
    o.error_log = [this](std::string_view line) {
      std::lock_guard lock(log_mu_);
      log_.emplace_back(line);
    };
    return o;
  }
  // Returns a copy taken under the lock, so the caller can read it while the server keeps logging.
  std::vector<std::string> Log() {
    std::lock_guard lock(log_mu_);
    return log_;
  }
  std::mutex log_mu_;
  std::vector<std::string> log_;
};

TEST_F(ConnectionLimitTest, ConnectionsBeyondTheLimitAreAnswered503) {
  // Held through a pointer so reset() can close it mid-test and free one slot.
  auto first = std::make_unique<Client>(port());
  Client second(port());
  // Waits until the server counts both, so the next connections are over the limit.
  ASSERT_TRUE(Eventually([&] { return server_->live_connections() == 2; }));
  for (int i = 0; i < 3; ++i) {
    Client over(port());
    ASSERT_TRUE(over.Send("GET /over HTTP/1.1\r\nHost: t\r\n\r\n"));
    auto r = over.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status_line, "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(r->body, "503 Service Unavailable: too many open connections");
    EXPECT_EQ(r->headers["connection"], "close");
    EXPECT_TRUE(over.AtEof());
  }
  // Three refusals within a second: one line.
  const auto log = Log();
  ASSERT_GE(log.size(), 1u);
  EXPECT_EQ(log[0], "http: 2 connections open, the most allowed: new connections are answered 503");
  // No more than one line per refusal.
  EXPECT_LE(log.size(), 3u);

  first.reset();
  // Once the server has seen the close, the freed slot serves a new connection normally.
  ASSERT_TRUE(Eventually([&] { return server_->live_connections() == 1; }));
  Client next(port());
  ASSERT_TRUE(next.Send("GET /next HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto r = next.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "GET /next ?");
}

// Stop ends serving through the server's own interface: Serve returns success, kept-alive and
// half-sent requests are cut, every connection thread has ended when Stop returns, and a second
// Stop (the destructor's) does nothing more.
TEST(ServerStop, CutsConnectionsAndJoinsTheirThreads) {
  auto listener = Listener::Listen("127.0.0.1:0");
  ASSERT_TRUE(listener) << listener.error().text();
  // No fixture here, so the test calls Stop and Serve itself.
  Server server([](const Request& req, Response& res) { res.body = req.path; });
  // Starts as a failure, so a Serve that never returned fails the check below.
  base::Status served = base::Fail("not returned");
  std::thread serving([&] { served = server.Serve(*listener); });

  Client idle(listener->port());
  ASSERT_TRUE(idle.Send("GET /a HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto r = idle.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "/a");
  Client half(listener->port());
  // Stops mid-header, so this connection is still reading its head when Stop runs.
  ASSERT_TRUE(half.Send("GET /b HTTP/1.1\r\nHo"));
  ASSERT_TRUE(Eventually([&] { return server.live_connections() == 2; }));

  server.Stop();
  // Checked before the join: Stop has already waited for the connection threads.
  EXPECT_EQ(server.live_connections(), 0u);
  serving.join();
  EXPECT_TRUE(served.has_value()) << served.error().text();
  EXPECT_TRUE(idle.ClosedByServer());
  EXPECT_TRUE(half.ClosedByServer());
  // The second Stop must change nothing.
  server.Stop();

  // A server once stopped serves no more.
  EXPECT_TRUE(server.Serve(*listener).has_value());
}

// Several listeners: each answers with the same handler, and Stop ends every accepting thread.
TEST(ServerStop, EndsEveryListener) {
  std::vector<Listener> listeners;
  for (int i = 0; i < 3; ++i) {
    auto l = Listener::Listen("127.0.0.1:0");
    ASSERT_TRUE(l) << l.error().text();
    listeners.push_back(std::move(*l));
  }
  Server server([](const Request& req, Response& res) { res.body = req.path; });
  base::Status served = base::Fail("not returned");
  // Serve takes the whole vector and accepts on every listener.
  std::thread serving([&] { served = server.Serve(listeners); });
  std::vector<std::unique_ptr<Client>> clients;
  for (const Listener& l : listeners) {
    clients.push_back(std::make_unique<Client>(l.port()));
    ASSERT_TRUE(clients.back()->Send("GET /" + std::to_string(l.port()) + " HTTP/1.1\r\nHost: t\r\n\r\n"));
    auto r = clients.back()->Read();
    ASSERT_TRUE(r) << l.address();
    EXPECT_EQ(r->body, "/" + std::to_string(l.port()));
  }
  server.Stop();
  serving.join();
  EXPECT_TRUE(served.has_value()) << served.error().text();
  for (const auto& c : clients) EXPECT_TRUE(c->ClosedByServer());
}

// Accepting that fails for good on one listener ends the others: Serve returns that failure
// rather than go on serving some of the addresses.
TEST(ServerServe, OneFailedListenerEndsThemAll) {
  std::vector<Listener> listeners;
  for (int i = 0; i < 2; ++i) {
    auto l = Listener::Listen("127.0.0.1:0");
    ASSERT_TRUE(l) << l.error().text();
    listeners.push_back(std::move(*l));
  }
  Server server([](const Request& req, Response& res) { res.body = req.path; });
  base::Status served;
  std::thread serving([&] { served = server.Serve(listeners); });
  Client first(listeners[0].port());
  ASSERT_TRUE(first.Send("GET /up HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(first.Read());
  // Shutting down the listening socket makes its accept fail with the "invalid argument" text
  // expected below, and Serve returns on its own.
  ASSERT_EQ(::shutdown(listeners[1].fd(), SHUT_RDWR), 0);
  serving.join();
  ASSERT_FALSE(served.has_value());
  EXPECT_EQ(served.error().text(), "accept tcp " + listeners[1].address() + ": accept4: invalid argument");
  // The first listener's connection stays open until Stop closes it.
  server.Stop();
  EXPECT_TRUE(first.ClosedByServer());
}

// The table expects a reserve of a quarter of the descriptors, at most 256 (1024 gives 768, 65536
// gives 65280, 64 gives 48, 3 gives 3). A nonzero max_connections applies only when lower (100
// holds, 5000 yields 768). The cap is at least one (0 gives 1), and SIZE_MAX passes through.
TEST(ConnectionCap, DescriptorsLeaveAReserve) {
  struct Case {
    std::size_t max_connections;
    std::size_t descriptors;
    std::size_t cap;
  } cases[] = {
      {0, 1024, 768}, {0, 65536, 65280}, {100, 65536, 100},       {5000, 1024, 768}, {0, 64, 48},
      {0, 3, 3},      {0, 0, 1},         {0, SIZE_MAX, SIZE_MAX}, {7, SIZE_MAX, 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConnectionCap(c.max_connections, c.descriptors), c.cap) << c.max_connections << " " << c.descriptors;
  }
}

}  // namespace
}  // namespace http
