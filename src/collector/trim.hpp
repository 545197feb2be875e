// Trimming of lease-file lines: Unicode white space at both ends, the line read as UTF-8.
#pragma once

#include <string_view>

namespace collector {

// True for the code points that Unicode calls white space.
[[nodiscard]] constexpr bool IsUnicodeSpace(char32_t c) noexcept {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// s without leading and trailing white space. Bytes that are not valid UTF-8 are never white
// space, so a trailing byte that only looks like the end of a space's encoding stays.
[[nodiscard]] std::string_view TrimSpace(std::string_view s) noexcept;

// s without leading white space only.
[[nodiscard]] std::string_view TrimLeftSpace(std::string_view s) noexcept;

}  // namespace collector
