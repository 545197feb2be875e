#include "collector/v6_pool_summary.hpp"

#include <algorithm>
#include <vector>

namespace collector {
namespace {

// A temporary address that lies in a pool: where, and in which state.
struct TaEntry {
  V6Number address;
  std::uint32_t pool;
  std::uint32_t state;  // index into StateCounts
  bool shadowed = false;  // an ia-na binding of the same address counts instead
};

}  // namespace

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
  // A pool counts addresses, and an address may stand both in an ia-na and an ia-ta binding (a range
  // that changed from temporary to not, say); it counts once then, as its ia-na binding says. So the
  // temporary addresses are gathered first, and only an ia-na address in a segment that holds
  // temporary ones is looked up among them: in the usual configuration, none.
  std::vector<TaEntry> ta;
  std::vector<bool> segment_has_ta(pools.v6_segments().size());
  for (const Binding& b : table->bindings()) {
    if (b.type() != IaType::kTa) continue;
    const V6Number address = V6Number{b.key.high} << 64 | b.key.low;
    const std::size_t s = pools.V6SegmentOf(address);
    if (s == PoolTable::kNoSegment) continue;
    segment_has_ta[s] = true;
    ta.push_back({address, pools.v6_segments()[s].pool, static_cast<std::uint32_t>(states.Index(b.state))});
  }
  std::sort(ta.begin(), ta.end(), [](const TaEntry& a, const TaEntry& b) { return a.address < b.address; });
  for (const Binding& b : table->bindings()) {
    const V6Number address = V6Number{b.key.high} << 64 | b.key.low;
    const std::size_t state = states.Index(b.state);
    if (b.type() == IaType::kPd) {
      const std::uint32_t pool = pools.PrefixPoolOf(address, b.prefix_length());
      if (pool != PoolTable::kNoPool) ++out.prefixes[pool].by_state.by_state[state];
      continue;
    }
    if (b.type() != IaType::kNa) continue;
    const std::size_t s = pools.V6SegmentOf(address);
    if (s == PoolTable::kNoSegment) continue;
    ++out.addresses[pools.v6_segments()[s].pool].by_state.by_state[state];
    if (!segment_has_ta[s]) continue;
    const auto it = std::lower_bound(ta.begin(), ta.end(), address,
                                     [](const TaEntry& e, V6Number a) { return e.address < a; });
    if (it != ta.end() && it->address == address) it->shadowed = true;
  }
  for (const TaEntry& e : ta) {
    if (!e.shadowed) ++out.addresses[e.pool].by_state.by_state[e.state];
  }
  return out;
}

}  // namespace collector
