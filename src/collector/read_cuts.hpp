// Where a full read of a large lease file may be cut, so that its parts are read at once on
// several processors. A line that opens a lease block ends whatever block was open before it, so a
// reader that starts there, knowing nothing of the lines before, goes on exactly as one that read
// them (for DHCPv4 blocks; the reader of a part finds out whether DHCPv6 lines came in).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace collector {

// Offsets of lines that open lease blocks ("lease" after leading white space), each the first such
// line at or after one of the cuts of [0, size) into `parts` equal lengths; in increasing order,
// each above 0 and below size. A cut with no such line within a few MiB after it is left out, so
// there may be fewer. fd is read by position only.
[[nodiscard]] std::vector<std::uint64_t> LeaseHeaderCuts(int fd, std::uint64_t size, std::size_t parts);

// The processors this process may run on (at least 1).
[[nodiscard]] unsigned UsableProcessors() noexcept;

}  // namespace collector
