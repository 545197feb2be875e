// Assembles the lines of a lease file into lease blocks and hands each finished block to the record
// arena. A line that begins with "lease" (after leading white space) opens a block; the first line
// inside it that is exactly "}" closes it; a header line while a block is open ends that block
// without its closing line; lines outside a block are ignored. Lines are trimmed of Unicode white
// space at both ends and a block's lines are joined with one blank.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "collector/block_buffer.hpp"
#include "collector/lease_arena.hpp"
#include "collector/trim.hpp"

namespace collector {

class BlockReader {
 public:
  enum class Failure : std::uint8_t { kNone, kBlockTooLong };

  // Starts a read: no block is open and finished blocks go to arena.
  void Begin(LeaseArena& arena) noexcept;

  // One raw line, without its line feed. False when the read must stop; failure() says why.
  bool Line(std::string_view raw);

  // No more lines: a block still open is parsed with the lines it has. Memory kept for the next
  // read is trimmed.
  void End();

  [[nodiscard]] Failure failure() const noexcept { return failure_; }

 private:
  void CloseBlock();

  BlockBuffer block_;
  LeaseArena* arena_ = nullptr;
  bool in_block_ = false;
  Failure failure_ = Failure::kNone;
};

inline bool BlockReader::Line(std::string_view raw) {
  std::string_view line = TrimLeftSpace(raw);
  const bool header = line.size() >= 5 && std::memcmp(line.data(), "lease", 5) == 0;
  if (!header && !in_block_) return true;
  line = TrimSpace(line);
  if (header) {
    if (in_block_) CloseBlock();
    block_.Assign(line);
    in_block_ = true;
    return true;
  }
  // Record texts are sized in 32 bits.
  if (block_.size() + 1 + line.size() > UINT32_MAX) {
    failure_ = Failure::kBlockTooLong;
    return false;
  }
  block_.AppendLine(line);
  if (line.size() == 1 && line[0] == '}') CloseBlock();
  return true;
}

}  // namespace collector
