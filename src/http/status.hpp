// Reason phrases of HTTP status codes.
#pragma once

#include <string_view>

namespace http {

// The standard reason phrase ("Not Found"), or empty for a code without one.
[[nodiscard]] std::string_view StatusText(int status);

}  // namespace http
