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
  // that changed from temporary to not, say); it counts once then, as its ia-na binding says. The
  // temporary addresses are set aside in one pass with the rest, and only when a segment holds both
  // kinds (in the usual configuration none does) are its ia-na addresses looked up among them.
  std::vector<TaEntry> ta;
  std::vector<std::uint8_t> kinds(pools.v6_segments().size());  // per segment: kHasNa | kHasTa
  constexpr std::uint8_t kHasNa = 1, kHasTa = 2;
  for (const Binding& b : table->bindings()) {
    const V6Number address = V6Number{b.key.high} << 64 | b.key.low;
    const std::size_t state = states.Index(b.state);
    if (b.type() == IaType::kPd) {
      const std::uint32_t pool = pools.PrefixPoolOf(address, b.prefix_length());
      if (pool != PoolTable::kNoPool) ++out.prefixes[pool].by_state.by_state[state];
      continue;
    }
    const std::size_t s = pools.V6SegmentOf(address);
    if (s == PoolTable::kNoSegment) continue;
    const std::uint32_t pool = pools.v6_segments()[s].pool;
    if (b.type() == IaType::kTa) {
      kinds[s] |= kHasTa;
      ta.push_back({address, pool, static_cast<std::uint32_t>(state)});
    } else {
      kinds[s] |= kHasNa;
      ++out.addresses[pool].by_state.by_state[state];
    }
  }
  if (std::ranges::any_of(kinds, [](std::uint8_t k) { return k == (kHasNa | kHasTa); })) {
    std::sort(ta.begin(), ta.end(), [](const TaEntry& a, const TaEntry& b) { return a.address < b.address; });
    for (const Binding& b : table->bindings()) {
      if (b.type() != IaType::kNa) continue;
      const V6Number address = V6Number{b.key.high} << 64 | b.key.low;
      const std::size_t s = pools.V6SegmentOf(address);
      if (s == PoolTable::kNoSegment || kinds[s] != (kHasNa | kHasTa)) continue;
      const auto it = std::lower_bound(ta.begin(), ta.end(), address,
                                       [](const TaEntry& e, V6Number a) { return e.address < a; });
      if (it != ta.end() && it->address == address) it->shadowed = true;
    }
  }
  for (const TaEntry& e : ta) {
    if (!e.shadowed) ++out.addresses[e.pool].by_state.by_state[e.state];
  }
  return out;
}

}  // namespace collector
