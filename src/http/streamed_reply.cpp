#include "http/streamed_reply.hpp"

namespace http {

StreamedReply::StreamedReply(Transport& transport, const Request& request, const Response& response, bool keep_alive)
    : transport_(transport), request_(request), response_(response), keep_alive_(keep_alive) {
  // What BuildHead would decide: no body for HEAD and for statuses that never carry one.
  send_body_ = wire::BuildStreamedHead(request, response, keep_alive, wire::Framing::kLength, 0, {}).send_body;
}

bool StreamedReply::Send(std::string_view head, std::string_view body) {
  if (!failed_ && !transport_.Write(head, body)) failed_ = true;
  return !failed_;
}

std::string StreamedReply::Start(wire::Framing framing) {
  framing_ = framing;
  wire::Head head = wire::BuildStreamedHead(request_, response_, keep_alive_, framing, 0, held_);
  close_ = head.close;
  started_ = true;
  return std::move(head.text);
}

bool StreamedReply::Write(std::string_view piece) {
  if (failed_) return false;
  if (piece.empty()) return true;
  length_ += piece.size();
  if (!send_body_) {
    // Only the first bytes matter, for the content type.
    if (held_.empty()) held_.assign(piece.substr(0, 512));
    return true;
  }
  if (!started_ && held_.empty()) {
    held_.assign(piece);
    return true;
  }
  if (!started_) {
    // A second piece: the body is long, and goes out as it comes. The head leaves with the first.
    std::string head = Start(request_.version >= 11 ? wire::Framing::kChunked : wire::Framing::kClose);
    if (framing_ == wire::Framing::kChunked) {
      head += wire::ChunkHeader(held_.size(), true);
      any_chunk_ = true;
    }
    Send(head, held_);
    held_.clear();
    held_.shrink_to_fit();
  }
  if (framing_ == wire::Framing::kChunked) {
    Send(wire::ChunkHeader(piece.size(), !any_chunk_), piece);
    any_chunk_ = true;
  } else {
    Send({}, piece);
  }
  return !failed_;
}

bool StreamedReply::Finish() {
  if (failed_) return false;
  if (!started_) {
    // One piece or none: the whole body is known, so it goes out as a usual reply.
    const wire::Head head =
        wire::BuildStreamedHead(request_, response_, keep_alive_, wire::Framing::kLength, length_, held_);
    close_ = head.close;
    started_ = true;
    return Send(head.text, head.send_body ? std::string_view(held_) : std::string_view{});
  }
  if (framing_ == wire::Framing::kChunked) return Send(wire::ChunkedEnd(any_chunk_), {});
  return !failed_;
}

}  // namespace http
