/*
 * Finds and decodes the IA keys that dhcpd writes, either as a quoted string or as colon-separated
 * hex. IaKeyLength picks the form by the first byte and measures it with QuotedLength or
 * HexLength. DecodeIaKey expects a text that IaKeyLength accepted whole and turns it into bytes.
 * IaidOf reads the first four decoded bytes, and HexText writes bytes back out as hex.
 */
#include "collector/ia_key.hpp"

#include "collector/bytes.hpp"

namespace collector {
namespace {

constexpr bool IsOctal(char c) noexcept { return c >= '0' && c <= '7'; }

int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::size_t QuotedLength(std::string_view text) noexcept {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  // The search starts after the opening quote.
  for (const char* p = begin + 1;; ++p) {
    p = FindByte(p, end, '"');
    if (p == end) return 0;
    // A quote after an odd number of backslashes is part of the key.
    std::size_t backslashes = 0;
    while (p - backslashes > begin + 1 && p[-1 - static_cast<std::ptrdiff_t>(backslashes)] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return static_cast<std::size_t>(p + 1 - begin);
  }
}

std::size_t HexLength(std::string_view text) noexcept {
  std::size_t i = 0;
  for (;;) {
    // Each byte needs two hex digits: "0a:1" gives 0, while "0a:1b {" stops at the space and gives
    // 5.
    if (i + 1 >= text.size() || HexValue(text[i]) < 0 || HexValue(text[i + 1]) < 0) return 0;
    i += 2;
    // A trailing colon, as in "0a:", leaves no room for two digits on the next pass and gives 0.
    if (i == text.size() || text[i] != ':') return i;
    ++i;
  }
}

}  // namespace

std::size_t IaKeyLength(std::string_view text) noexcept {
  if (text.empty()) return 0;
  return text[0] == '"' ? QuotedLength(text) : HexLength(text);
}

std::string DecodeIaKey(std::string_view text) {
  std::string out;
  if (text.empty()) return out;
  if (text[0] != '"') {
    // A step of 3 skips each colon; the hex digits are taken as already checked.
    for (std::size_t i = 0; i + 1 < text.size(); i += 3) {
      out.push_back(static_cast<char>(HexValue(text[i]) << 4 | HexValue(text[i + 1])));
    }
    return out;
  }
  // The surrounding quotes are dropped.
  text = text.substr(1, text.size() - 2);
  for (std::size_t i = 0; i < text.size();) {
    // A lone backslash at the end is kept as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i++]);
    } else if (i + 3 < text.size() && IsOctal(text[i + 1]) && IsOctal(text[i + 2]) && IsOctal(text[i + 3])) {
      // Three octal digits can reach 0777 (511), so only the low byte is kept: "\001" gives byte
      // 1.
      out.push_back(
          static_cast<char>(((text[i + 1] - '0') << 6 | (text[i + 2] - '0') << 3 | (text[i + 3] - '0')) & 0xFF));
      i += 4;
    } else {
      out.push_back(text[i + 1]);
      i += 2;
    }
  }
  return out;
}

std::optional<std::uint32_t> IaidOf(std::string_view key, std::endian order) noexcept {
  if (key.size() < 4) return std::nullopt;
  const auto b = [&key](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(key[i])); };
  // For the bytes 01 02 03 04, big-endian gives 0x01020304 and little-endian gives 0x04030201.
  if (order == std::endian::big) return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
  return b(3) << 24 | b(2) << 16 | b(1) << 8 | b(0);
}

std::string HexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

}  // namespace collector
