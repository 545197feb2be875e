// Compressed pieces of a reply that stand alone, so that one body can be joined from pieces coded
// apart (on several threads at once, or kept from an earlier scrape), and the framing that joins
// them: for gzip, raw deflate data ended by a full flush (byte-aligned, no block marked last, no
// reference to data before it), joined under one gzip header and one trailer whose CRC-32 is
// combined from the pieces'; for zstd, one frame each, which a zstd stream may hold any number of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "prom/negotiate.hpp"

struct z_stream_s;
struct ZSTD_CCtx_s;

namespace prom {

struct CodedPiece {
  std::string bytes;
  std::uint32_t crc = 0;   // CRC-32 of the text the piece holds (gzip only)
  std::uint64_t size = 0;  // bytes of text the piece holds
};

// Levels. gzip: zlib's fastest level that keeps scrape text within a quarter of what the default
// level 6 gives (level 1 gives about a third more on per-client series: long runs of one label
// pattern, which level 2's longer searches find); zstd: its default, 3, which is both smaller
// than gzip's and faster.
inline constexpr int kGzipLevel = 1;
inline constexpr int kZstdLevel = 1;

// Compresses text into one piece at a time; for one thread at a time, reused from piece to piece.
class PieceCoder {
 public:
  // level 0: kGzipLevel or kZstdLevel.
  explicit PieceCoder(Coding coding, int level = 0);
  ~PieceCoder();
  PieceCoder(const PieceCoder&) = delete;
  PieceCoder& operator=(const PieceCoder&) = delete;

  [[nodiscard]] Coding coding() const noexcept { return coding_; }
  // False when the library could not make its compressor (out of memory).
  [[nodiscard]] bool ok() const noexcept;
  // Codes text into out, replacing what out held. False when the library failed (out of memory);
  // out is then unspecified.
  [[nodiscard]] bool Code(std::string_view text, CodedPiece& out);

 private:
  Coding coding_;
  z_stream_s* z_ = nullptr;
  ZSTD_CCtx_s* zstd_ = nullptr;
};

// Coders kept for reuse across scrapes, one list per coding; safe to share between threads.
class CoderPool {
 public:
  struct Release {
    CoderPool* pool;
    void operator()(PieceCoder* c) const;
  };
  // A coder borrowed from the pool: back to it when let go.
  using Borrowed = std::unique_ptr<PieceCoder, Release>;

  // Keeps at most `keep` idle coders of each coding; more are let go as they come back.
  explicit CoderPool(std::size_t keep = 8) : keep_(keep) {}
  CoderPool(const CoderPool&) = delete;
  CoderPool& operator=(const CoderPool&) = delete;

  // A coder for gzip or zstd, or null when none can be made.
  [[nodiscard]] Borrowed Acquire(Coding coding);
  // Coders of that coding waiting for reuse.
  [[nodiscard]] std::size_t idle(Coding coding) const;

 private:
  const std::size_t keep_;
  mutable std::mutex mu_;  // guards the idle lists
  std::vector<std::unique_ptr<PieceCoder>> gzip_;
  std::vector<std::unique_ptr<PieceCoder>> zstd_;
};

// What a gzip body opens with: the 10-byte header (no name, no time, Unix).
[[nodiscard]] std::string_view GzipHeader() noexcept;
// What closes a gzip body of `size` bytes of text whose CRC-32 is crc: an empty last deflate block
// and the trailer.
[[nodiscard]] std::string GzipEnd(std::uint32_t crc, std::uint64_t size);
// The CRC-32 of text a then text b, from theirs and b's length.
[[nodiscard]] std::uint32_t CombineCrc(std::uint32_t a, std::uint32_t b, std::uint64_t b_size) noexcept;
// A zstd frame of no text: the body of an empty reply, which must still be one frame.
[[nodiscard]] std::string_view EmptyZstdFrame();

}  // namespace prom
