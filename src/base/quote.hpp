// Double-quoted text with backslash escapes, as log values, error messages and help
// placeholders show it: printable characters stay as they are, everything else is escaped.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Whether a character is printable: letters, marks, numbers, punctuation, symbols and the
// ASCII blank. Other spaces, control and format characters, private-use and unassigned
// code points are not. Unassigned code points are known only by a compact table of the
// large unassigned blocks and the noncharacters, not by a full Unicode database.
[[nodiscard]] bool IsPrintable(char32_t c) noexcept;

// Appends s between double quotes: \" and \\, the escapes \a \b \f \n \r \t \v, \xHH for other
// ASCII control bytes and for bytes that are not valid UTF-8, \uHHHH or \UHHHHHHHH for other
// characters that are not printable.
void AppendQuoted(std::string& out, std::string_view s);

[[nodiscard]] std::string Quote(std::string_view s);

}  // namespace base
