// The DHCPv6 pool figures of one scrape: each pool's IPv6 addresses (from the ia-na and ia-ta
// bindings) and delegated prefixes (from the ia-pd bindings) by effective state, against one
// instant. A binding counts in the pool whose segment holds it, found by a binary search over the
// pool table's sorted segments; the bindings come in no useful order. An address held both by an
// ia-na and an ia-ta binding counts once, in the state of the ia-na one, so that a pool's states
// add up to its size.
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
  [[nodiscard]] double free() const noexcept { return size - static_cast<double>(used() + backup()); }
  // used / size; 0 for an empty pool.
  [[nodiscard]] double used_ratio() const noexcept { return size == 0 ? 0.0 : static_cast<double>(used()) / size; }
  friend bool operator==(const V6PoolUsage&, const V6PoolUsage&) = default;
};

struct V6PoolSummary {
  // Indexed as the table's pools(); a pool without IPv6 ranges (or without prefixes) has size 0.
  std::vector<V6PoolUsage> addresses;
  std::vector<V6PoolUsage> prefixes;
};

// table may be null: no DHCPv6 file is read, and every pool is untouched.
[[nodiscard]] V6PoolSummary SummarizeV6Pools(const BindingTable* table, const PoolTable& pools, Instant now);

}  // namespace collector
