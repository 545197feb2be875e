#include "collector/v6_pool_summary.hpp"

namespace collector {

V6PoolSummary SummarizeV6Pools(const BindingTable* table, const PoolTable& pools, Instant now) {
  V6PoolSummary out;
  const std::size_t n = pools.pools().size();
  out.addresses.resize(n);
  out.prefixes.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    out.addresses[i].size = pools.v6_size(i);
    out.prefixes[i].size = pools.prefix_count(i);
  }
  if (table == nullptr || (pools.v6_segments().empty() && pools.prefix_segments().empty())) return out;
  const EffectiveStates states(now);
  for (const Binding& b : table->bindings()) {
    const V6Number address = V6Number{b.key.high} << 64 | b.key.low;
    const bool prefix = b.type() == IaType::kPd;
    const std::uint32_t pool = prefix ? pools.PrefixPoolOf(address, b.prefix_length()) : pools.V6PoolOf(address);
    if (pool == PoolTable::kNoPool) continue;
    ++(prefix ? out.prefixes : out.addresses)[pool].by_state.by_state[states.Index(b.state)];
  }
  return out;
}

}  // namespace collector
