// Reading a stretch of an open file by position, so that several readers can share a descriptor.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>

namespace base {

// Reads into out from offset until out is full or the file ends, retrying interrupted and short
// reads: the bytes read (fewer than out holds only at the end of the file), or -1 with errno set.
[[nodiscard]] ssize_t ReadAt(int fd, std::uint64_t offset, std::span<char> out);

}  // namespace base
