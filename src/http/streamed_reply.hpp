// Writing a reply whose body comes in pieces (Response::stream): the head is chosen once it is
// known whether the body is a single piece (Content-Length) or more (chunked, or up to the
// connection's end for HTTP/1.0), and every piece goes out as it comes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "http/transport.hpp"
#include "http/wire.hpp"

namespace http {

class StreamedReply final : public BodyWriter {
 public:
  // keep_alive: what the request asked for. The transport's deadline bounds every write.
  StreamedReply(Transport& transport, const Request& request, const Response& response, bool keep_alive);

  bool Write(std::string_view piece) override;
  // Ends the reply (sending the head and the one piece held back, or the end of the chunks);
  // false when any of it could not be written.
  [[nodiscard]] bool Finish();
  // Whether the connection ends after this reply.
  [[nodiscard]] bool close() const noexcept { return close_; }

 private:
  // Chooses the framing; the head's text.
  [[nodiscard]] std::string Start(wire::Framing framing);
  bool Send(std::string_view head, std::string_view body);

  Transport& transport_;
  const Request& request_;
  const Response& response_;
  const bool keep_alive_;
  bool send_body_ = true;  // false for HEAD and bodiless statuses: pieces are only counted
  bool started_ = false;   // the head has gone out
  bool failed_ = false;
  bool close_ = false;
  wire::Framing framing_ = wire::Framing::kLength;
  bool any_chunk_ = false;
  std::string held_;  // the first piece, held back until it is known whether another follows
  std::size_t length_ = 0;
};

}  // namespace http
