// Where encoders write: a growing buffer that may be drained in chunks (for compression).
#pragma once

#include <cstddef>
#include <limits>
#include <string>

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

  void Step() {
    if (buf.size() >= chunk_) Drain();
  }
  // Hands over what is left; call once when encoding is done.
  virtual void Finish() {}

 protected:
  // Takes buf's bytes away (compressing them, say) and clears it.
  virtual void Drain() {}

 private:
  std::size_t chunk_ = std::numeric_limits<std::size_t>::max();
};

}  // namespace prom
