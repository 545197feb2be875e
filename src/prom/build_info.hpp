// The conventional <program>_build_info gauge.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "prom/registry.hpp"

namespace prom {

// The compiler that built this library, e.g. "g++ 12.2.0".
[[nodiscard]] std::string_view CompilerText();

// Registers <program>_build_info, value 1, labelled version and compiler. Registering the same
// program and version again is a no-op.
[[nodiscard]] base::Status RegisterBuildInfo(Registry& registry, std::string_view program, std::string_view version);

}  // namespace prom
