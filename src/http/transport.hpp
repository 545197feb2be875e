// A connection's byte stream as the request reader and the reply writer see it: plain TCP, or
// TLS over it. Blocking, but every wait of Read and Write ends at the deadline set last.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "http/deadline.hpp"

namespace http {

class Transport {
 public:
  Transport() = default;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;
  // Closes the connection if neither Finish nor Abort did.
  virtual ~Transport() = default;

  // Reads what has arrived, at least one byte, at most size: the count; 0 once the peer has ended
  // its side in order; an error when the connection broke or the deadline passed first.
  [[nodiscard]] virtual base::Result<std::size_t> Read(void* data, std::size_t size) = 0;

  // Writes head, then body, all of them; false when the peer is gone or the deadline passed
  // before everything was written.
  [[nodiscard]] virtual bool Write(std::string_view head, std::string_view body) = 0;

  // Bounds every later Read and Write (kNoDeadline: none, the start).
  void SetDeadline(Deadline deadline) { deadline_ = deadline; }
  [[nodiscard]] Deadline deadline() const { return deadline_; }

  // Ends the connection after the last reply without cutting it off: ends our side, then reads
  // and drops what the client still sends for a short while, so that the kernel does not answer
  // it with a reset that could destroy the reply in flight.
  virtual void Finish() = 0;

  // Ends the connection at once.
  virtual void Abort() = 0;

  // Ends the connection at once with a reset: what is still queued for the client is dropped, so
  // a reply abandoned at its deadline frees its kernel buffers too, and the client learns at once.
  void Cut();

  [[nodiscard]] virtual int fd() const = 0;

 private:
  Deadline deadline_ = kNoDeadline;
};

// Plain TCP on an accepted socket.
[[nodiscard]] std::unique_ptr<Transport> MakePlainTransport(base::UniqueFd fd);

// Half-closes fd, drains what the peer still sends (bounded in time and bytes), then closes it.
void LingerClose(base::UniqueFd fd);

}  // namespace http
