/*
 * Grows the label arena in blocks that never move, so the block and offset pairs handed out stay
 * valid for the arena's life. Each arena also keeps one lazily made attachment.
 */
#include "prom/family.hpp"

#include <algorithm>

namespace prom {

namespace {
// 2 MiB; the first block is a sixteenth of it, 128 KiB, so small gathers stay small.
constexpr std::size_t kBlockSize = std::size_t{2} << 20;
}

char* LabelArena::Allocate(std::size_t n, std::uint32_t& block, std::uint32_t& offset) {
  // A record is never split. If it does not fit in the rest of the last block, that rest stays
  // unused and a new block starts, sized to the record when the record is larger.
  if (blocks_.empty() || blocks_.back().size - blocks_.back().used < n) {
    Block b;
    b.size = std::max(n, blocks_.empty() ? kBlockSize / 16 : kBlockSize);
    b.data = std::unique_ptr<char[], Free>(static_cast<char*>(AllocateLarge(b.size)), Free{b.size});
    // Bases run on from the previous block's full size, so Position grows with write order across
    // blocks.
    b.base = blocks_.empty() ? 0 : blocks_.back().base + blocks_.back().size;
    blocks_.push_back(std::move(b));
  }
  Block& b = blocks_.back();
  block = static_cast<std::uint32_t>(blocks_.size() - 1);
  offset = static_cast<std::uint32_t>(b.used);
  b.used += n;
  return b.data.get() + offset;
}

std::shared_ptr<void> LabelArena::Attached(const std::function<std::shared_ptr<void>()>& make) const {
  const std::lock_guard lock(attachment_->mu);
  // A null result from make is not kept, so make runs again on the next call.
  if (!attachment_->held) attachment_->held = make();
  return attachment_->held;
}

std::size_t LabelArena::capacity() const noexcept {
  std::size_t total = 0;
  // Counts whole block sizes, unused tails included, not bytes written.
  for (const auto& b : blocks_) total += b.size;
  return total;
}

}  // namespace prom
