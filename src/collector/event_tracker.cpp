#include "collector/event_tracker.hpp"

#include <algorithm>

#include "base/mix.hpp"

namespace collector {
namespace {

using base::Mix64;

std::uint64_t KeyHash(std::uint32_t address) noexcept { return address; }
std::uint64_t KeyHash(const BindingKey& key) noexcept { return key.Hash(); }

// The fingerprint of a run of blocks, extended by one: order matters.
template <class Key>
std::uint64_t Extend(std::uint64_t print, const Observed<Key>& b) noexcept {
  const std::uint64_t h = Mix64(
      KeyHash(b.key) ^ Mix64(static_cast<std::uint64_t>(b.record.end) + static_cast<std::uint64_t>(b.record.state)) ^
      Mix64(b.record.client + 0x9e3779b97f4a7c15u));
  return Mix64(print + h);
}

}  // namespace

template <class Key, class Hash, class Sink>
void EventTracker::Take(EventLedger<Key, Hash>& ledger, Seen& seen, std::span<const Observed<Key>> blocks,
                        ReadKind kind, Sink&& sink) {
  if (kind == ReadKind::kAppend) {
    ledger.Append(blocks, sink);
    std::uint64_t print = seen.print;
    for (const Observed<Key>& b : blocks) print = Extend(print, b);
    seen = {seen.blocks + blocks.size(), print};
    return;
  }
  // One pass fingerprints both the blocks given before (when the file holds as many) and all.
  std::uint64_t print = 0;
  std::uint64_t before = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i == seen.blocks) before = print;
    print = Extend(print, blocks[i]);
  }
  if (blocks.size() == seen.blocks) before = print;
  if (blocks.size() >= seen.blocks && before == seen.print) {
    ledger.Append(blocks.subspan(seen.blocks), sink);
  } else {
    // Another file, or this one rewritten: address by address.
    ledger.Replace(blocks, sink);
  }
  seen = {blocks.size(), print};
}

void EventTracker::Apply(const ReadJournal& journal, ReadKind kind, const PoolTable& pools) {
  if (!baseline_) {
    // What the file holds at start counts nothing; appends to it count from the next read on.
    const auto none = [](const auto&, LeaseEvent) {};
    Take(v4_, v4_seen_, std::span<const V4Observed>(journal.v4), ReadKind::kFull, none);
    Take(v6_, v6_seen_, std::span<const V6Observed>(journal.v6), ReadKind::kFull, none);
    baseline_ = true;
    return;
  }
  const std::span<const PoolTable::Segment> segments = pools.segments();
  pool_tallies_.assign(pools.pools().size(), nullptr);
  const auto on_v4 = [&](std::uint32_t address, LeaseEvent e) {
    const auto i = static_cast<std::size_t>(e);
    ++counts_.v4[i];
    // The last segment that starts at or before the address.
    const auto s = std::upper_bound(segments.begin(), segments.end(), address,
                                    [](std::uint32_t a, const PoolTable::Segment& seg) { return a < seg.first; });
    if (s == segments.begin() || std::prev(s)->last < address) return;
    const std::uint32_t pool = std::prev(s)->pool;
    EventTally*& tally = pool_tallies_[pool];
    if (tally == nullptr) {
      const Pool& p = pools.pools()[pool];
      tally = &counts_.pools.try_emplace({p.name, p.shared_network}).first->second;
    }
    ++(*tally)[i];
  };
  const auto on_v6 = [&](const BindingKey& key, LeaseEvent e) {
    ++counts_.v6[key.kind >> 8][static_cast<std::size_t>(e)];
  };
  Take(v4_, v4_seen_, std::span<const V4Observed>(journal.v4), kind, on_v4);
  Take(v6_, v6_seen_, std::span<const V6Observed>(journal.v6), kind, on_v6);
}

}  // namespace collector
