// Small text helpers over string_view: trimming and splitting without copies.
#pragma once

#include <string_view>
#include <vector>

namespace base {

// s without the leading and trailing characters found in chars. The set is the caller's to say,
// since each format has its own blanks: HTTP header fields " \t", media ranges only " ".
[[nodiscard]] std::string_view Trim(std::string_view s, std::string_view chars) noexcept;

// The parts of s between each sep, empty parts included: one part more than there are seps,
// so "" gives {""} and "a," gives {"a", ""}. The parts point into s.
[[nodiscard]] std::vector<std::string_view> Split(std::string_view s, char sep);

}  // namespace base
