// The process's limit on open descriptors. A server that keeps a descriptor per connection needs
// far more than the usual soft limit of 1024; the hard limit is what the administrator allows.
#pragma once

#include <cstdint>

#include "base/error.hpp"

namespace base {

// Raises the soft RLIMIT_NOFILE to the hard limit and returns the soft limit now in force. Asks
// nothing of the kernel when the two are equal already (as under a service manager that sets
// both), so it runs under a system-call filter that forbids changing limits.
[[nodiscard]] Result<std::uint64_t> RaiseOpenFileLimit();

}  // namespace base
