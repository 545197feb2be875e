/*
 * Counts a sealed address table by each address's effective state at one instant, and, when a pool
 * table is given, also per pool and for addresses outside every pool. One pass walks the entries
 * in address order beside a cursor over the pools' segments.
 */
#include "collector/address_summary.hpp"

namespace collector {

const std::shared_ptr<const PoolTable>& NoPools() {
  // Built once and shared, so every summary without pools points at the same empty table.
  static const std::shared_ptr<const PoolTable> kNone = std::make_shared<const PoolTable>();
  return kNone;
}

AddressSummary SummarizeAddresses(const AddressTable& table, std::shared_ptr<const PoolTable> pools, Instant now) {
  AddressSummary out;
  if (pools != nullptr) out.pool_table = std::move(pools);
  const PoolTable& pt = *out.pool_table;
  const EffectiveStates states(now);
  // Without pools, the per-pool vectors stay empty and outside_pools stays zero.
  if (pt.empty()) {
    out.addresses = table.Count(states);
    return out;
  }
  out.pools.resize(pt.pools().size());
  const std::span<const PoolTable::Segment> segments = pt.segments();
  std::size_t s = 0;
  for (const AddressTable::Entry e : table.entries()) {
    const std::size_t state = states.Index(static_cast<std::uint32_t>(e));
    ++out.addresses.by_state[state];
    const std::uint32_t address = AddressTable::AddressOf(e);
    while (s < segments.size() && segments[s].last < address) ++s;
    if (s < segments.size() && segments[s].first <= address) {
      ++out.pools[segments[s].pool].by_state.by_state[state];
    } else {
      ++out.outside_pools.by_state[state];
    }
  }
  for (std::size_t i = 0; i < out.pools.size(); ++i) {
    PoolUsage& u = out.pools[i];
    u.size = pt.size(i);
    // For example, a pool of 100 addresses with 60 seen in the file leaves 40 untouched.
    u.untouched = u.size - u.by_state.Total();
  }
  return out;
}

}  // namespace collector
