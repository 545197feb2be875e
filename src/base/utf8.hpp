// Minimal UTF-8 decoding shared by the layers that must treat invalid bytes specially.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base::utf8 {

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

struct Decoded {
  char32_t code;     // kInvalid when the bytes at the position are not valid UTF-8
  std::size_t size;  // bytes consumed: the sequence's length, or 1 for an invalid byte
};

// Decodes the code point starting at s[pos] (pos < s.size()). Rejects overlong forms,
// surrogates and values above U+10FFFF, as a strict decoder does.
[[nodiscard]] Decoded Decode(std::string_view s, std::size_t pos) noexcept;

[[nodiscard]] bool Valid(std::string_view s) noexcept;

// s with every maximal invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string Sanitize(std::string_view s);

void Append(std::string& out, char32_t code);

}  // namespace base::utf8
