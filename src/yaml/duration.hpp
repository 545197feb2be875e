// Duration text: a signed sequence of decimal numbers, each with an optional fraction and a unit
// (ns, us, µs, ms, s, m, h), such as "300ms", "-1.5h" or "2h45m".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace yaml {

// Nanoseconds, or nothing when the text is not a duration or leaves the int64 range.
[[nodiscard]] std::optional<std::int64_t> ParseDuration(std::string_view text);

}  // namespace yaml
