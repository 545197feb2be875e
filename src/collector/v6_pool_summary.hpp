// The DHCPv6 pool figures of one scrape: each ia-na pool's addresses (from the ia-na bindings), each
// ia-ta pool's temporary addresses (from the ia-ta bindings) and each prefix pool's delegated
// prefixes (from the ia-pd bindings) by effective state, against one instant, as dhcpd counts a
// binding in the pool of its own type only. A binding counts in the pool whose segment holds it,
// found by a binary search over the pool table's sorted segments; the bindings come in no useful order.
#pragma once

#include <cstdint>
#include <vector>

#include "collector/address_state.hpp"
#include "collector/binding_table.hpp"
#include "collector/instant.hpp"
#include "collector/pool_table.hpp"

namespace collector {

// The usage of one pool's IPv6 addresses or delegated prefixes. Sizes are floats (up to 2^128).
struct V6PoolUsage {
  StateCounts by_state;  // seen in the file
  double size = 0;

  // Never seen in the file.
  [[nodiscard]] double untouched() const noexcept { return size - static_cast<double>(by_state.Total()); }
  // active + bootp + reserved
  [[nodiscard]] std::int64_t used() const noexcept { return by_state.Used(); }
  [[nodiscard]] std::int64_t backup() const noexcept { return by_state[AddressState::kBackup]; }
  // What dhcpd -6 may still hand out: neither used nor abandoned (a declined address is never
  // reused), nor backup (which dhcpd -6 never writes).
  [[nodiscard]] double free() const noexcept {
    return size - static_cast<double>(used() + backup() + by_state[AddressState::kAbandoned]);
  }
  // used / size; 0 for an empty pool.
  [[nodiscard]] double used_ratio() const noexcept { return size == 0 ? 0.0 : static_cast<double>(used()) / size; }
  friend bool operator==(const V6PoolUsage&, const V6PoolUsage&) = default;
};

struct V6PoolSummary {
  // Indexed as the table's pools(): the addresses of an ia-na or ia-ta pool, the prefixes of a prefix
  // pool; an IPv4 pool's entry stays empty.
  std::vector<V6PoolUsage> pools;
};

// table may be null: no DHCPv6 file is read, and every pool is untouched.
[[nodiscard]] V6PoolSummary SummarizeV6Pools(const BindingTable* table, const PoolTable& pools, Instant now);

}  // namespace collector
