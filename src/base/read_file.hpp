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

// The rest of an open descriptor, read to its end, for callers that must look at the open file
// first (fstat). path only names the file in errors, which read as ReadFile's do.
[[nodiscard]] Result<std::string> ReadToEnd(int fd, std::string_view path, std::size_t max_bytes);

}  // namespace base
