/*
 * Measures text in terminal columns and wraps it greedily at blanks. DisplayWidth classifies a
 * code point using two sorted range tables searched by InRanges. TextWidth decodes UTF-8 and sums
 * either those widths or one per code point, and Wrap measures each word with TextWidth.
 */
#include "cli/wrap.hpp"

#include <algorithm>
#include <iterator>

#include "base/utf8.hpp"

namespace cli {

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Both tables must stay sorted by first and free of overlaps, since InRanges searches them by
// bisection.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

constexpr Range kZero[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},   {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064},   {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

template <std::size_t N>
bool InRanges(const Range (&ranges)[N], char32_t c) noexcept {
  const auto* it =
      std::upper_bound(std::begin(ranges), std::end(ranges), c, [](char32_t v, const Range& r) { return v < r.first; });
  return it != std::begin(ranges) && c <= std::prev(it)->last;
}

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

int DisplayWidth(char32_t c) noexcept {
  // C0 and C1 control characters take no columns.
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  // Neither table has an entry below U+0300, so the search is skipped.
  if (c < 0x300) return 1;
  if (InRanges(kZero, c)) return 0;
  return InRanges(kWide, c) ? 2 : 1;
}

std::int64_t TextWidth(std::string_view s, WrapMeasure measure) noexcept {
  std::int64_t width = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto d = base::utf8::Decode(s, i);
    i += d.size;
    if (measure == WrapMeasure::kCodePoints || d.code == base::utf8::kInvalid) {
      ++width;
    } else {
      width += DisplayWidth(d.code);
    }
  }
  return width;
}

std::vector<std::string> Wrap(std::string_view text, std::int64_t width, WrapMeasure measure) {
  std::vector<std::string> lines(1);
  std::int64_t used = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Runs of blanks collapse: output words are joined by a single space whatever separated them.
    if (IsBlank(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    const std::string_view word = text.substr(i, end - i);
    i = end;
    const std::int64_t w = TextWidth(word, measure);
    // Example: at width 10, "alpha beta gamma" gives "alpha beta" (5+1+4 = 10 fits) and "gamma"
    // (10+1+5 > 10). The used > 0 test puts an over-wide word alone on a fresh line and never
    // breaks before the first word; with width 0 or less, every word gets its own line.
    if (used > 0 && used + 1 + w > width) {
      lines.emplace_back();
      used = 0;
    }
    if (used > 0) {
      lines.back().push_back(' ');
      ++used;
    }
    lines.back().append(word);
    used += w;
  }
  return lines;
}

}  // namespace cli
