// Arguments read from a file named on the command line as @file.
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

namespace cli {

// Longest line, line feed included, and largest file accepted: an argument file is small, and a
// device such as /dev/zero must not make the parse read forever.
inline constexpr std::size_t kMaxArgumentLine = 65536;
inline constexpr std::size_t kMaxArgumentFile = 4 * 1024 * 1024;

// One argument per line, as written (a final carriage return dropped); lines that begin with #
// and lines that are blank are skipped. Errors read
//   failed to open arguments file "<path>": open <path>: <reason>
//   failed to read arguments from "<path>": <reason>
[[nodiscard]] base::Result<std::vector<std::string>> ReadArgumentsFile(const std::string& path);

}  // namespace cli
