// Trimming of lease-file lines: Unicode white space at both ends, the line read as UTF-8.
#pragma once

#include <cstddef>
#include <string_view>

namespace collector {

// True for the code points that Unicode calls white space.
[[nodiscard]] constexpr bool IsUnicodeSpace(char32_t c) noexcept {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

// The general forms, for lines with non-ASCII bytes at an end.
std::string_view TrimSpaceSlow(std::string_view s) noexcept;
std::string_view TrimLeftSpaceSlow(std::string_view s) noexcept;

constexpr bool IsAsciiSpace(char c) noexcept {
  const auto b = static_cast<unsigned char>(c);
  return b == ' ' || static_cast<unsigned>(b - '\t') < 5u;
}

// s without leading white space only. ASCII white space is taken inline; the rest of the work
// is left to the slow path only when a non-ASCII byte follows it.
[[nodiscard]] inline std::string_view TrimLeftSpace(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size() && IsAsciiSpace(s[i])) ++i;
  if (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x80) return TrimLeftSpaceSlow(s.substr(i));
  return s.substr(i);
}

// s without leading and trailing white space. Bytes that are not valid UTF-8 are never white
// space, so a trailing byte that only looks like the end of a space's encoding stays.
[[nodiscard]] inline std::string_view TrimSpace(std::string_view s) noexcept {
  s = TrimLeftSpace(s);
  std::size_t n = s.size();
  while (n > 0 && IsAsciiSpace(s[n - 1])) --n;
  if (n > 0 && static_cast<unsigned char>(s[n - 1]) >= 0x80) return TrimSpaceSlow(s.substr(0, n));
  return s.substr(0, n);
}

}  // namespace collector
