// The pool table as plain text for a terminal: the facts, then aligned columns.
#pragma once

#include <string>

#include "pools/table.hpp"

namespace pools {

[[nodiscard]] std::string RenderText(const PoolTable& table);

}  // namespace pools
