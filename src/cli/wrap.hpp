// Measuring and word-wrapping help texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app.hpp"

namespace cli {

// Columns one character takes on a terminal: 2 for East Asian wide and full-width characters,
// 0 for combining marks and zero-width characters, otherwise 1. Based on compact range tables
// of the common blocks rather than a full Unicode database.
[[nodiscard]] int DisplayWidth(char32_t c) noexcept;

// Width of s under the measure; a byte that is not valid UTF-8 counts as one column.
[[nodiscard]] std::int64_t TextWidth(std::string_view s, WrapMeasure measure) noexcept;

// Greedy word wrap at blanks: a word goes on the current line while the line stays within width,
// a word wider than width stands alone on its line. Always at least one (possibly empty) line.
[[nodiscard]] std::vector<std::string> Wrap(std::string_view text, std::int64_t width, WrapMeasure measure);

}  // namespace cli
