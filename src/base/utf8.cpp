/*
 * Decodes, validates, encodes and repairs UTF-8 one code point at a time. Valid and Sanitize walk
 * the string by Decode's size, so an invalid byte always advances them by exactly one.
 */
#include "base/utf8.hpp"

namespace base::utf8 {

Decoded Decode(std::string_view s, std::size_t pos) noexcept {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need;
  char32_t code;
  char32_t min;
  // C0 and C1 could only start overlong two-byte forms, and F5 to FF would lead past U+10FFFF, so
  // they all fall to the invalid branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, code = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, code = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, code = b0 & 0x07, min = 0x10000;
  } else {
    return {kInvalid, 1};
  }
  // Rejects a sequence with too few bytes left: a two-byte lead as the last byte has size - pos =
  // 1, which is not more than need = 1.
  if (s.size() - pos <= need) return {kInvalid, 1};
  for (std::size_t i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return {kInvalid, 1};
    // For C3 A9, code starts as 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9, which passes the min
    // of 0x80.
    code = (code << 6) | (b & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {kInvalid, 1};
  return {code, need + 1};
}

bool Valid(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = Decode(s, i);
    if (d.code == kInvalid) return false;
    i += d.size;
  }
  return true;
}

void Append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // For U+00E9: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string Sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  bool in_bad_run = false;
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = Decode(s, i);
    if (d.code == kInvalid) {
      // A run of invalid bytes, however long, becomes one U+FFFD, because the flag stays set until
      // a valid character resets it.
      if (!in_bad_run) out.append("\xEF\xBF\xBD");
      in_bad_run = true;
      i += 1;
      continue;
    }
    in_bad_run = false;
    out.append(s.substr(i, d.size));
    i += d.size;
  }
  return out;
}

}  // namespace base::utf8
