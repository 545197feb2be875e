// The standard process metrics, read from /proc/self at every collect.
#pragma once

#include <memory>

#include "prom/collector.hpp"

namespace prom {

// process_cpu_seconds_total, process_open_fds, process_max_fds, process_virtual_memory_bytes,
// process_virtual_memory_max_bytes, process_resident_memory_bytes, process_start_time_seconds.
// A value that cannot be read fails the gather with the reason.
[[nodiscard]] std::shared_ptr<Collector> NewProcessCollector();

}  // namespace prom
