// The per-address figures of one scrape: distinct addresses by effective state, and each pool's
// addresses by state, against one instant.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "collector/address_state.hpp"
#include "collector/address_table.hpp"
#include "collector/instant.hpp"
#include "collector/pool_table.hpp"

namespace collector {

struct PoolUsage {
  StateCounts by_state;        // the pool's addresses seen in the file
  std::int64_t untouched = 0;  // the pool's addresses never seen in the file
  std::int64_t size = 0;       // by_state.Total() + untouched

  // active + bootp + reserved
  [[nodiscard]] std::int64_t used() const noexcept { return by_state.Used(); }
  // The secondary's share of a failover pool.
  [[nodiscard]] std::int64_t backup() const noexcept { return by_state[AddressState::kBackup]; }
  // What a server without failover may still hand out: size - used - backup - abandoned (dhcpd hands
  // out a declined address only when nothing else is left, and backup ones only with failover).
  // pool_shares.hpp has the figures of a failover pool.
  [[nodiscard]] std::int64_t free() const noexcept {
    return size - used() - backup() - by_state[AddressState::kAbandoned];
  }
  // used / size; 0 for an empty pool.
  [[nodiscard]] double used_ratio() const noexcept {
    return size == 0 ? 0.0 : static_cast<double>(used()) / static_cast<double>(size);
  }
  friend bool operator==(const PoolUsage&, const PoolUsage&) = default;
};

// The table shared by every summary without pools.
[[nodiscard]] const std::shared_ptr<const PoolTable>& NoPools();

struct AddressSummary {
  StateCounts addresses;  // distinct addresses of the file by effective state
  // The pools counted; never null. pools[i] is the usage of pool_table->pools()[i].
  std::shared_ptr<const PoolTable> pool_table = NoPools();
  std::vector<PoolUsage> pools;
  StateCounts outside_pools;  // addresses in no pool; all zero when there are no pools
};

// One pass over the table, which is in address order, beside the pools' segments.
[[nodiscard]] AddressSummary SummarizeAddresses(const AddressTable& table, std::shared_ptr<const PoolTable> pools,
                                                Instant now);

}  // namespace collector
