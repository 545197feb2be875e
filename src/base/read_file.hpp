// Reading a whole (small) file into memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace base {

// The whole content of the file at path. Errors read "open <path>: no such file or directory",
// "read <path>: is a directory"; a file longer than max_bytes fails with "file too large".
[[nodiscard]] Result<std::string> ReadFile(std::string_view path, std::size_t max_bytes);

}  // namespace base
