// HTTP dates: the IMF-fixdate form for writing, the three forms HTTP/1.1 allows for reading.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace http {

// "Mon, 02 Jan 2006 15:04:05 GMT" for a Unix time in seconds.
[[nodiscard]] std::string FormatHTTPDate(std::time_t t);

// Reads IMF-fixdate, the obsolete RFC 850 form ("Monday, 02-Jan-06 15:04:05 GMT") and the
// asctime form ("Mon Jan  2 15:04:05 2006"); nothing when the text is none of them.
[[nodiscard]] std::optional<std::time_t> ParseHTTPDate(std::string_view text);

}  // namespace http
