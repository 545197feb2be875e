/*
 * Builds the per-pool DHCPv6 usage of one scrape in two passes. The first pass sizes each pool
 * entry from the pool table and leaves IPv4 entries at zero. The second pass runs only when a
 * binding table is given and at least one pool is IPv6. It places each binding, by its 128-bit
 * key, in the pool of its own type and counts it under its effective state at `now`.
 */
#include "collector/v6_pool_summary.hpp"

namespace collector {

V6PoolSummary SummarizeV6Pools(const BindingTable* table, const PoolTable& pools, Instant now) {
  V6PoolSummary out;
  const std::size_t n = pools.pools().size();
  out.pools.resize(n);
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    switch (pools.pools()[i].type) {
      case PoolType::kV4: break;
      case PoolType::kNa:
      case PoolType::kTa:
        out.pools[i].size = pools.v6_size(i);
        any = true;
        break;
      case PoolType::kPd:
        out.pools[i].size = pools.prefix_count(i);
        any = true;
        break;
    }
  }
  if (table == nullptr || !any) return out;
  const EffectiveStates states(now);
  for (const Binding& b : table->bindings()) {
    // The key's two 64-bit halves, high then low, make the 128-bit number that the pool lookups
    // search by.
    const V6Number address = V6Number{b.key.high} << 64 | b.key.low;
    std::uint32_t pool = PoolTable::kNoPool;
    switch (b.type()) {
      case IaType::kNa: pool = pools.V6PoolOf(PoolType::kNa, address); break;
      case IaType::kTa: pool = pools.V6PoolOf(PoolType::kTa, address); break;
      case IaType::kPd: pool = pools.PrefixPoolOf(address, b.prefix_length()); break;
    }
    if (pool != PoolTable::kNoPool) ++out.pools[pool].by_state.by_state[states.Index(b.state)];
  }
  return out;
}

}  // namespace collector
