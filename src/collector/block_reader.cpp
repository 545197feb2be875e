#include "collector/block_reader.hpp"

namespace collector {
namespace {

// Keep the block buffer's memory between reads only up to this size.
constexpr std::size_t kKeptBlockCapacity = std::size_t{1} << 20;

}  // namespace

void BlockReader::Begin(LeaseArena& arena) noexcept {
  arena_ = &arena;
  in_block_ = false;
  failure_ = Failure::kNone;
}

void BlockReader::CloseBlock() {
  ParseLease(block_.view(), *arena_);
  in_block_ = false;
}

void BlockReader::End() {
  if (in_block_) CloseBlock();
  if (block_.capacity() > kKeptBlockCapacity) block_.Release();
  arena_ = nullptr;
}

}  // namespace collector
