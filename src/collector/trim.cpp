#include "collector/trim.hpp"

#include "base/utf8.hpp"

namespace collector {
namespace {

// Size of the white space at the front of s, which starts with a non-ASCII byte or ASCII space.
std::size_t LeadingSpace(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (!IsAsciiSpace(static_cast<char>(b))) break;
      ++i;
      continue;
    }
    const base::utf8::Decoded d = base::utf8::Decode(s, i);
    if (d.code == base::utf8::kInvalid || !IsUnicodeSpace(d.code)) break;
    i += d.size;
  }
  return i;
}

}  // namespace

std::string_view TrimLeftSpaceSlow(std::string_view s) noexcept {
  if (s.empty()) return s;
  const auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80 && !IsAsciiSpace(static_cast<char>(b))) return s;
  return s.substr(LeadingSpace(s));
}

std::string_view TrimSpaceSlow(std::string_view s) noexcept {
  s = TrimLeftSpace(s);
  while (!s.empty()) {
    const auto b = static_cast<unsigned char>(s.back());
    if (b < 0x80) {
      if (!IsAsciiSpace(static_cast<char>(b))) break;
      s.remove_suffix(1);
      continue;
    }
    // Find where the last encoded code point starts (at most three bytes back) and decode it; it
    // counts only if it is valid and ends exactly at the end.
    std::size_t start = s.size() - 1;
    const std::size_t limit = s.size() >= 4 ? s.size() - 4 : 0;
    while (start > limit && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const base::utf8::Decoded d = base::utf8::Decode(s, start);
    if (d.code == base::utf8::kInvalid || start + d.size != s.size() || !IsUnicodeSpace(d.code)) break;
    s.remove_suffix(d.size);
  }
  return s;
}

}  // namespace collector
