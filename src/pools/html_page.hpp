// The pools page: one self-contained HTML document, its style inline and no script, readable in a
// terminal browser and on a phone.
#pragma once

#include <string>
#include <string_view>

#include "pools/table.hpp"

namespace pools {

// The page for table, titled with the program's name.
[[nodiscard]] std::string RenderPage(const PoolTable& table, std::string_view program);

// The Content-Security-Policy the page is served with: nothing may load or run but its own
// style sheet, named by its hash.
[[nodiscard]] const std::string& PageSecurityPolicy();

// text with &, <, >, " and ' written as character references.
[[nodiscard]] std::string EscapeHtml(std::string_view text);

}  // namespace pools
