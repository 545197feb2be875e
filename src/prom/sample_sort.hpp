// The order of a family's samples: by their label values, byte-wise, the first collected first
// among equal samples, which are then marked so the repeats can be dropped. Internal to the registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "prom/family.hpp"

namespace prom {

// Samples sort by their label values written as one byte string: each value's zero bytes doubled
// as 00 01, each value ended by 00 00. Comparing such strings orders the samples as comparing
// their values one by one does, and a sample keeps an eight-byte window of it as its sort key.
// Fed every value of every sample as it comes in, so it stays here, inline.
class SortKey {
 public:
  explicit SortKey(std::size_t skip = 0) noexcept : skip_(skip) {}
  void Value(std::string_view v) noexcept {
    for (const char c : v) {
      if (n_ >= 8) return;
      if (c == 0) {
        Put(0);
        Put(1);
      } else {
        Put(static_cast<unsigned char>(c));
      }
    }
    Put(0);
    Put(0);
  }
  [[nodiscard]] std::uint64_t key() const noexcept { return key_; }
  [[nodiscard]] bool full() const noexcept { return n_ >= 8; }

 private:
  void Put(unsigned char b) noexcept {
    if (skip_ > 0) {
      --skip_;
    } else if (n_ < 8) {
      key_ |= static_cast<std::uint64_t>(b) << (56 - 8 * n_++);
    }
  }
  std::size_t skip_;
  std::uint64_t key_ = 0;
  int n_ = 0;
};

// What SortSamples leaves in Sample::key.
inline constexpr std::uint64_t kFirstSample = 0;     // the first collected of its label values
inline constexpr std::uint64_t kRepeatedSample = 1;  // a later sample with the same label values

// Sorts samples whose keys are their SortKey, label_count values each in the arena, by their label
// values, the first collected first among equals; then sets each key to kFirstSample or
// kRepeatedSample.
void SortSamples(std::span<Sample> samples, const LabelArena& arena, std::size_t label_count);

}  // namespace prom
