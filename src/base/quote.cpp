#include "base/quote.hpp"

#include <algorithm>
#include <iterator>

#include "base/utf8.hpp"

namespace base {

namespace {

// Both bounds are inclusive; the table's ranges are sorted by first and do not overlap, which
// IsPrintable's search needs.
struct Range {
  char32_t first;
  char32_t last;
};

// Code points at or above U+0080 that are not printable, sorted: C1 controls and the
// no-break space, soft hyphen, format controls, spaces other than U+0020, line and paragraph
// separators, surrogates, private use, noncharacters and the wholly unassigned blocks.
constexpr Range kNotPrintable[] = {
    {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x0378, 0x0379},    {0x0380, 0x0383},   {0x038B, 0x038B},
    {0x038D, 0x038D},   {0x03A2, 0x03A2},   {0x0600, 0x0605},    {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},    {0x1680, 0x1680},   {0x180E, 0x180E},
    {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},    {0x3000, 0x3000},   {0xD800, 0xF8FF},
    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},    {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A}, {0x1FFFE, 0x1FFFF},
    {0x2FFFE, 0x2FFFF}, {0x323B0, 0xE00FF}, {0xE01F0, 0x10FFFF},
};

constexpr char kHex[] = "0123456789abcdef";

// Writes the low digits*4 bits of value as lower-case hex, most significant first: (0x1F, 2) gives
// "1f".
void AppendHex(std::string& out, char32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xF]);
}

}  // namespace

bool IsPrintable(char32_t c) noexcept {
  if (c < 0x80) return c >= 0x20 && c != 0x7F;
  if (c > 0x10FFFF) return false;
  // Finds the last range whose first is at or below c; c prints only if it lies past that range's
  // end. For U+00A9 that range is 0x80..0xA0, so it prints, while U+2003 falls inside
  // 0x2000..0x200F and does not.
  const auto* it = std::upper_bound(std::begin(kNotPrintable), std::end(kNotPrintable), c,
                                    [](char32_t v, const Range& r) { return v < r.first; });
  if (it == std::begin(kNotPrintable)) return true;
  return c > std::prev(it)->last;
}

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte >= 0x80) {
      const utf8::Decoded d = utf8::Decode(s, i);
      // An undecodable sequence is shown as its first byte in \x form and then skipped by the size
      // Decode reports.
      if (d.code == utf8::kInvalid) {
        out.append("\\x");
        AppendHex(out, byte, 2);
      } else if (IsPrintable(d.code)) {
        out.append(s.substr(i, d.size));
      } else if (d.code < 0x10000) {
        out.append("\\u");
        AppendHex(out, d.code, 4);
      } else {
        out.append("\\U");
        AppendHex(out, d.code, 8);
      }
      i += d.size;
      continue;
    }
    ++i;
    switch (byte) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\a': out.append("\\a"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\v': out.append("\\v"); break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out.append("\\x");
          AppendHex(out, byte, 2);
        } else {
          out.push_back(static_cast<char>(byte));
        }
    }
  }
  out.push_back('"');
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(out, s);
  return out;
}

}  // namespace base
