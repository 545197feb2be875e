// The key that heads a DHCPv6 IA block (ia-na, ia-ta, ia-pd): the IAID, four bytes, then the
// client's DUID. dhcpd writes it as a quoted string, printable bytes as they are and the others as
// three octal digits ("\001"); with `lease-id-format hex;` as colon-separated hex bytes instead.
// A read only finds where a key ends and keeps its text; the few keys that are published are
// decoded then.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace collector {

// The length of the key text at the start of text: a quoted string (quotes included) in which a
// backslash escapes the byte after it, or hex bytes such as "0a:1b:00". 0 when none reads there
// (no closing quote, an odd hex digit).
[[nodiscard]] std::size_t IaKeyLength(std::string_view text) noexcept;

// The bytes of a key text that IaKeyLength took whole: in a quoted string a backslash and three
// octal digits stand for a byte, a backslash and any other byte for that byte.
[[nodiscard]] std::string DecodeIaKey(std::string_view text);

// The IAID of a key, its first four bytes in the byte order the file was written in; nothing for a
// key shorter than that.
[[nodiscard]] std::optional<std::uint32_t> IaidOf(std::string_view key, std::endian order) noexcept;

// Bytes in lower-case hex without separators, as DUIDs are shown.
[[nodiscard]] std::string HexText(std::string_view bytes);

}  // namespace collector
