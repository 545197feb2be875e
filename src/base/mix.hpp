// Spreading the bits of a 64-bit value, for hashes and sampling marks that must fall evenly.
#pragma once

#include <cstdint>

namespace base {

// SplitMix64's finaliser: every input bit flips about half the output bits.
[[nodiscard]] constexpr std::uint64_t Mix64(std::uint64_t x) noexcept {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace base
