// How a reply goes onto the wire: status line, header fields, Date, Content-Length, Connection.
// Internal to the server; separate from the parser so the formatting can be tested directly.
#pragma once

#include <string>
#include <string_view>

#include "http/deadline.hpp"
#include "http/message.hpp"

namespace http::wire {

struct Head {
  std::string text;       // status line and header fields, ending in the empty line
  bool send_body = true;  // false for HEAD and for statuses that never carry a body
  bool close = false;     // the connection ends after this reply
};

// Builds the head of the reply to request. keep_alive is what the request asked for; a handler's
// own "Connection: close" also ends the connection. For HEAD, Content-Length is the length of the
// body the handler produced, or the handler's own Content-Length if it set one.
[[nodiscard]] Head BuildHead(const Request& request, const Response& response, bool keep_alive);

// How the head of a streamed reply delimits its body.
enum class Framing {
  kLength,   // Content-Length: `length`, the whole body being known
  kChunked,  // Transfer-Encoding: chunked
  kClose,    // no length: the body ends with the connection, which closes after it
};

// BuildHead for a body that is not in response.body: `first` is its first bytes (for guessing a
// missing Content-Type).
[[nodiscard]] Head BuildStreamedHead(const Request& request, const Response& response, bool keep_alive, Framing framing,
                                     std::size_t length, std::string_view first);

// The line that opens a chunk of `size` bytes ("1f4\r\n"), after the end of the chunk before it
// ("\r\n") unless it is the first; and what ends a chunked body after `chunks` chunks.
[[nodiscard]] std::string ChunkHeader(std::size_t size, bool first);
[[nodiscard]] std::string_view ChunkedEnd(bool any_chunk);

// A complete reply for a request the server refuses itself (400, 431, 505...): plain text,
// the connection closes after it.
[[nodiscard]] std::string Refusal(int status, std::string_view detail);

// Writes head and body; false when the peer is gone or the deadline passed first. Never raises
// SIGPIPE; works the same on blocking and non-blocking sockets.
[[nodiscard]] bool SendAll(int fd, std::string_view head, std::string_view body, Deadline deadline = kNoDeadline);

// The current time as an HTTP date, recomputed at most once a second per thread.
[[nodiscard]] std::string_view CurrentDate();

}  // namespace http::wire
