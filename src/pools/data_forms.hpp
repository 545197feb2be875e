// The pool table for scripts: JSON and CSV, in the versioned form kSchemaVersion names (described
// in docs/pools-page.md).
#pragma once

#include <string>

#include "pools/table.hpp"

namespace pools {

// One JSON object: "schema", the time, the lease file's facts, the failover peers and the rows.
[[nodiscard]] std::string RenderJson(const PoolTable& table);

// RFC 4180 CSV: a header line, then one line per row, CRLF line ends.
[[nodiscard]] std::string RenderCsv(const PoolTable& table);

// A figure exactly, as JSON and CSV write it: the shortest text that reads back as the same double.
[[nodiscard]] std::string ExactNumber(double value);

}  // namespace pools
