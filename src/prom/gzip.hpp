// gzip compression of encoder output, with compressors pooled across scrapes.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "prom/output.hpp"

struct z_stream_s;

namespace prom {

// Compressors at the default level, kept for reuse; safe to share between threads.
class GzipPool {
 public:
  GzipPool() = default;
  GzipPool(const GzipPool&) = delete;
  GzipPool& operator=(const GzipPool&) = delete;
  ~GzipPool();

  struct Release {
    GzipPool* pool;
    void operator()(z_stream_s* z) const;
  };
  using Lease = std::unique_ptr<z_stream_s, Release>;

  // A compressor ready for a new stream, or null when zlib cannot make one.
  [[nodiscard]] Lease Acquire();
  [[nodiscard]] std::size_t idle() const;

 private:
  mutable std::mutex mu_;
  std::vector<z_stream_s*> idle_;
};

// An Output that compresses what encoders write into a gzip stream, written on to `down` (whose
// Step and Finish it calls in turn).
class GzipOutput final : public Output {
 public:
  // `expected`: a guess at the compressed size, reserved ahead in down's buffer (0: none).
  GzipOutput(GzipPool& pool, Output& down, std::size_t expected = 0);
  // With a compressor acquired ahead (null: none, ok() is false).
  GzipOutput(GzipPool::Lease z, Output& down, std::size_t expected = 0);
  // False when no compressor could be had; nothing is written then.
  [[nodiscard]] bool ok() const noexcept { return z_ != nullptr; }
  void Finish() override;

 protected:
  void Drain() override;

 private:
  void Deflate(int flush);

  GzipPool::Lease z_;
  Output& down_;
};

}  // namespace prom
