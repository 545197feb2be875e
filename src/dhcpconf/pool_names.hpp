// Names the declared pools, splits each declaration into pools of one type as dhcpd does, and fills in their
// shared-network and subnet labels; counts the fixed addresses of host declarations per subnet.
#pragma once

#include <vector>

#include "base/error.hpp"
#include "dhcpconf/declarations.hpp"
#include "dhcpconf/pools.hpp"

namespace dhcpconf {

// Pools without ranges are left out and take no number. Two pools with the same name (a subnet declared twice)
// are an error at the later one.
[[nodiscard]] base::Result<std::vector<Pool>> NamePools(Declarations& declarations);

// One entry per declared subnet CIDR, in declaration order: the distinct fixed addresses that lie in it (in
// the most specific subnet that holds one).
[[nodiscard]] std::vector<SubnetFixedAddresses> CountFixedAddresses(const Declarations& declarations);

}  // namespace dhcpconf
