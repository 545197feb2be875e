// The conventional <program>_build_info gauge.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "prom/registry.hpp"

namespace prom {

// What a build was made from. Revision and branch are the source tree's git commit and branch, or
// "unknown" when it was not built from a git checkout.
struct BuildFacts {
  std::string_view version;
  std::string_view revision = "unknown";
  std::string_view branch = "unknown";
};

// The compiler that built this library, e.g. "g++ 12.2.0".
[[nodiscard]] std::string_view CompilerText();

// Registers <program>_build_info, value 1, labelled version, revision, branch and compiler.
// Registering the same program and facts again is a no-op.
[[nodiscard]] base::Status RegisterBuildInfo(Registry& registry, std::string_view program, const BuildFacts& facts);

}  // namespace prom
