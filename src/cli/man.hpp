// A manual page in roff (man macros) for the application's options.
#pragma once

#include <string>
#include <string_view>

#include "cli/app.hpp"

namespace cli {

// Text made safe for a roff line: backslashes and hyphens escaped, a leading control character
// neutralised, line breaks turned into blanks.
[[nodiscard]] std::string RoffText(std::string_view text);

[[nodiscard]] std::string ManPage(const App& app, std::string_view app_name);

}  // namespace cli
