// dhcpd.conf's pools as the lease store counts them: the ranges the reader parsed go over as values,
// each pool of the type dhcpd gives it, with the range texts the pool info shows.
#pragma once

#include <vector>

#include "collector/pool_table.hpp"
#include "dhcpconf/pools.hpp"

namespace metrics {

// One pool each, in the reader's order. The reader has checked every range (addresses of the
// pool's type, low to high, prefix lengths in bounds), so nothing is parsed or checked again.
[[nodiscard]] std::vector<collector::Pool> ConfPools(const std::vector<dhcpconf::Pool>& pools);

}  // namespace metrics
