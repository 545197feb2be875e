// Where encoders write: a growing buffer that may be drained in chunks (for compression).
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace prom {

class Output {
 public:
  Output() = default;
  explicit Output(std::size_t chunk) : chunk_(chunk) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  virtual ~Output() = default;

  // Encoders append here and call Step() between samples.
  std::string buf;

  // False once what is written can no longer be delivered: the encoder may stop.
  bool Step() {
    if (buf.size() >= chunk_) Drain();
    return !stopped_;
  }
  [[nodiscard]] bool stopped() const noexcept { return stopped_; }
  // Hands over what is left; call once when encoding is done.
  virtual void Finish() {}

 protected:
  // Takes buf's bytes away (compressing them, say) and clears it.
  virtual void Drain() {}
  void Stop() noexcept { stopped_ = true; }

 private:
  std::size_t chunk_ = std::numeric_limits<std::size_t>::max();
  bool stopped_ = false;
};

// Where a streamed body goes, piece by piece: false once the pieces can no longer be delivered.
using BodySink = std::function<bool(std::string_view piece)>;

// An Output that hands its bytes to a sink in pieces of about `chunk` bytes as they are encoded,
// so a body never has to be held whole. After the sink has failed, later pieces are dropped.
class StreamOutput final : public Output {
 public:
  StreamOutput(BodySink sink, std::size_t chunk) : Output(chunk), sink_(std::move(sink)) { buf.reserve(chunk + 4096); }
  void Finish() override { Drain(); }

 protected:
  void Drain() override {
    if (!stopped() && !buf.empty() && !sink_(buf)) Stop();
    buf.clear();
  }

 private:
  BodySink sink_;
};

}  // namespace prom
