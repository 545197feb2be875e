// Writing all of a buffer to a descriptor.
#pragma once

#include <string_view>

namespace base {

// Writes all of data to fd, retrying interrupted and short writes; on a non-blocking descriptor
// with no room, waits up to a second for room each time. Returns 0, or the errno of the failure.
[[nodiscard]] int WriteAll(int fd, std::string_view data);

}  // namespace base
