/*
 * Formats HTTP/1.x reply heads, chunk delimiters and the server's own refusals, and writes bytes
 * to a socket by a deadline. BuildHead and BuildStreamedHead share one path: the status line, the
 * handler's fields, then Date, Content-Type, framing and Connection as needed. The Head flags tell
 * the caller whether to send a body and whether to close afterwards.
 */
#include "http/wire.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <charconv>
#include <ctime>

#include "base/text.hpp"
#include "http/content_type.hpp"
#include "http/http_date.hpp"
#include "http/status.hpp"

namespace http::wire {
namespace {

// Splits a comma-separated value, trims spaces and tabs off each item and compares without regard
// to case. "keep-alive, Close" contains "close"; an empty list contains nothing.
bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    const auto item = base::Trim(list.substr(0, comma), " \t");
    if (EqualFold(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

bool BodyAllowed(int status) { return !(status >= 100 && status < 200) && status != 204 && status != 304; }

void AppendNumber(std::string& out, std::size_t n) {
  char buf[24];
  // 24 bytes hold any 64-bit number: to_chars cannot run out of room.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  (void)ec;
  out.append(buf, end);
}

void AppendStatusLine(std::string& out, unsigned version, int status) {
  out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  AppendNumber(out, static_cast<std::size_t>(status));
  out.push_back(' ');
  const auto text = StatusText(status);
  // A status with no known text still gets a reason phrase, for example "HTTP/1.1 599 status code
  // 599".
  if (text.empty()) {
    out += "status code ";
    AppendNumber(out, static_cast<std::size_t>(status));
  } else {
    out += text;
  }
  out += "\r\n";
}

}  // namespace

std::string_view CurrentDate() {
  // The cache is per thread, so no lock is needed. The returned view points into it and stays
  // valid until this thread calls again in a later second.
  thread_local std::time_t cached = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != cached) {
    cached = now;
    text = FormatHTTPDate(now);
  }
  return text;
}

Head BuildHead(const Request& request, const Response& response, bool keep_alive) {
  return BuildStreamedHead(request, response, keep_alive, Framing::kLength, response.body.size(), response.body);
}

std::string ChunkHeader(std::size_t size, bool first) {
  static constexpr char kHex[] = "0123456789abcdef";
  char digits[2 * sizeof(std::size_t)];
  char* p = digits + sizeof digits;
  // Digits are written backwards from the buffer's end, and 16 slots hold any 64-bit size in hex.
  // The do-while gives "0" for zero. For example, 500 gives "1f4", or "\r\n1f4\r\n" when first is
  // false.
  do {
    *--p = kHex[size & 0xF];
    size >>= 4;
  } while (size != 0);
  std::string out = first ? "" : "\r\n";
  out.append(p, digits + sizeof digits);
  out += "\r\n";
  return out;
}

// After any chunk, the last chunk's data still needs its CRLF before the zero-size chunk and the
// empty trailer line.
std::string_view ChunkedEnd(bool any_chunk) { return any_chunk ? "\r\n0\r\n\r\n" : "0\r\n\r\n"; }

Head BuildStreamedHead(const Request& request, const Response& response, bool keep_alive, Framing framing,
                       std::size_t length, std::string_view first) {
  Head head;
  const bool is_head = request.method == "HEAD";
  const bool allowed = BodyAllowed(response.status);
  head.send_body = allowed && !is_head;
  std::string& out = head.text;
  out.reserve(256);
  AppendStatusLine(out, request.version, response.status);

  bool has_type = false;
  bool has_date = false;
  std::string_view own_length;
  std::string_view own_connection;
  for (const auto& h : response.headers) {
    if (EqualFold(h.name, "Content-Length")) {
      own_length = h.value;
      continue;  // written below, once
    }
    if (EqualFold(h.name, "Connection")) own_connection = h.value;
    if (EqualFold(h.name, "Content-Type")) has_type = true;
    if (EqualFold(h.name, "Date")) has_date = true;
    // Header values must not be able to start a new line on the wire.
    if (h.value.find_first_of("\r\n") != std::string::npos || h.name.find_first_of("\r\n:") != std::string::npos) {
      continue;
    }
    out += h.name;
    out += ": ";
    out += h.value;
    out += "\r\n";
  }
  if (!has_date) {
    out += "Date: ";
    out += CurrentDate();
    out += "\r\n";
  }
  // Statuses that may not carry a body get no Content-Type, Content-Length or Transfer-Encoding,
  // even for HEAD.
  if (allowed) {
    if (!has_type && !first.empty()) {
      out += "Content-Type: ";
      out += DetectContentType(first);
      out += "\r\n";
    }
    if (framing == Framing::kChunked) {
      out += "Transfer-Encoding: chunked\r\n";
    } else if (framing == Framing::kLength) {
      out += "Content-Length: ";
      if (is_head && !own_length.empty()) {
        out += own_length;
      } else {
        AppendNumber(out, length);
      }
      out += "\r\n";
    }
  }
  // Example: keep_alive is true but the handler set "Connection: keep-alive, close"; HasToken
  // finds close, so close is true. kClose framing always closes, because the body ends only with
  // the connection.
  head.close = !keep_alive || HasToken(own_connection, "close") || (allowed && framing == Framing::kClose);
  // A Connection field is added only when the handler set none, and only where the version's
  // default differs: HTTP/1.1 keeps alive unless told otherwise, HTTP/1.0 closes.
  if (own_connection.empty()) {
    if (head.close && request.version >= 11) {
      out += "Connection: close\r\n";
    } else if (!head.close && request.version == 10) {
      out += "Connection: keep-alive\r\n";
    }
  }
  out += "\r\n";
  return head;
}

std::string Refusal(int status, std::string_view detail) {
  std::string body = std::to_string(status) + " " + std::string(StatusText(status));
  if (!detail.empty()) {
    body += ": ";
    body += detail;
  }
  std::string out;
  AppendStatusLine(out, 11, status);
  out += "Content-Type: text/plain; charset=utf-8\r\nDate: ";
  out += CurrentDate();
  out += "\r\nContent-Length: ";
  AppendNumber(out, body.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

bool SendAll(int fd, std::string_view head, std::string_view body, Deadline deadline) {
  iovec iov[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(body.data()), body.size()}};
  int first = 0;
  const int count = body.empty() ? 1 : 2;
  while (first < count) {
    msghdr msg{};
    msg.msg_iov = iov + first;
    msg.msg_iovlen = static_cast<std::size_t>(count - first);
    // MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE. MSG_DONTWAIT keeps each
    // call from blocking, so waiting happens only in WaitReady under the deadline.
    const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitReady(fd, POLLOUT, deadline)) continue;
      return false;
    }
    auto left = static_cast<std::size_t>(n);
    // Skips the vectors a partial send finished and trims the one it stopped in. Example: head 100
    // bytes, body 50, n = 120. The head is done with 20 left over, so the body resumes at its 21st
    // byte with 30 remaining.
    while (first < count && left >= iov[first].iov_len) {
      left -= iov[first].iov_len;
      ++first;
    }
    if (first < count) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  return true;
}

}  // namespace http::wire
