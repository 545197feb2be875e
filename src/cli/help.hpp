// The help screen and its long form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/app.hpp"

namespace cli {

// The line width: COLUMNS when it is a whole number, else the terminal's column count, else 80.
[[nodiscard]] std::int64_t LineWidth(const std::optional<std::string>& columns, std::optional<int> terminal);

// The option column of a row: "-c, --config=\"x\"", "    --[no-]debug".
[[nodiscard]] std::string OptionColumn(const Flag& flag, bool any_alias);

// "usage: <name> [<flags>]", two empty lines, "Flags:", one row per listed option, an empty line.
// The long form lists the hidden options too.
[[nodiscard]] std::string HelpScreen(const App& app, std::string_view app_name, std::int64_t width,
                                     bool include_hidden);

}  // namespace cli
