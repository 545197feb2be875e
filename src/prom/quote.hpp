// Quoting of texts inside error messages and the Protocol Buffers text forms.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace prom {

// s between double quotes with Go-style backslash escapes (%q): printable text stays, control
// characters become \n, \t, \x.. or \u...., bytes that are not UTF-8 become \x...
[[nodiscard]] std::string GoQuote(std::string_view s);

// The values as a Go slice literal: []string{"a", "b"}.
[[nodiscard]] std::string GoStringSlice(std::span<const std::string_view> values);

// Appends s between double quotes as the Protocol Buffers text form writes strings: line feed,
// carriage return, tab, double quote and backslash
// escaped, every other byte outside printable ASCII as a three-digit octal escape.
void AppendProtoTextString(std::string& out, std::string_view s);

}  // namespace prom
