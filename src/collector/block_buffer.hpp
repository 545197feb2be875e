// The text of the lease block being read: its trimmed lines joined with one blank. Reused from
// block to block, so a read allocates only when a block is longer than every one before it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "collector/bytes.hpp"

namespace collector {

class BlockBuffer {
 public:
  void Assign(std::string_view line) {
    size_ = 0;
    Reserve(line.size());
    CopyBytes(data_.get(), line.data(), line.size());
    size_ = line.size();
  }
  void AppendLine(std::string_view line) {
    // Work on locals: the byte stores below may alias any member, which would force reloads.
    const std::size_t at = size_;
    const std::size_t need = at + 1 + line.size();
    Reserve(need);
    char* d = data_.get() + at;
    *d = ' ';
    CopyBytes(d + 1, line.data(), line.size());
    size_ = need;
  }
  [[nodiscard]] std::string_view view() const noexcept { return {data_.get(), size_}; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
  void Release() noexcept {
    data_.reset();
    size_ = capacity_ = 0;
  }

 private:
  void Reserve(std::size_t need) {
    if (need <= capacity_) return;
    const std::size_t cap = std::max({need, capacity_ * 2, std::size_t{4096}});
    auto grown = std::make_unique_for_overwrite<char[]>(cap);
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = cap;
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace collector
