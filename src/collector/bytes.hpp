// Small inline byte searches and copies for the read loop, where the texts are short and a call
// into the C library per line or per statement would cost more than the work itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace collector {

// The first c in [p, end), or end.
inline const char* FindByte(const char* p, const char* end, char c) noexcept {
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi8(c);
  while (end - p >= 16) {
    const auto m = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), needle)));
    if (m != 0) return p + __builtin_ctz(m);
    p += 16;
  }
#endif
  while (p < end && *p != c) ++p;
  return p;
}

// memcpy for short texts, without a call.
inline void CopyBytes(char* dst, const char* src, std::size_t n) noexcept {
  if (n > 64) {
    std::memcpy(dst, src, n);
    return;
  }
  while (n >= 16) {
    std::uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + 8, 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + 8, &b, 8);
    src += 16, dst += 16, n -= 16;
  }
  if (n >= 8) {
    std::uint64_t a;
    std::memcpy(&a, src, 8);
    std::memcpy(dst, &a, 8);
    src += 8, dst += 8, n -= 8;
  }
  if (n >= 4) {
    std::uint32_t a;
    std::memcpy(&a, src, 4);
    std::memcpy(dst, &a, 4);
    src += 4, dst += 4, n -= 4;
  }
  while (n > 0) {
    *dst++ = *src++;
    --n;
  }
}

}  // namespace collector
