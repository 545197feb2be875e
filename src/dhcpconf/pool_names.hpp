// Names the declared pools and fills in their shared-network and subnet labels.
#pragma once

#include <vector>

#include "base/error.hpp"
#include "dhcpconf/declarations.hpp"
#include "dhcpconf/pools.hpp"

namespace dhcpconf {

// Pools without ranges are left out and take no number. Two pools with the same name (a subnet declared twice)
// are an error at the later one.
[[nodiscard]] base::Result<std::vector<Pool>> NamePools(Declarations declarations);

}  // namespace dhcpconf
