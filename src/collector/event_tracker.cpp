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
  const std::uint64_t h =
      Mix64(KeyHash(b.key) ^ Mix64(static_cast<std::uint64_t>(b.end) + static_cast<std::uint64_t>(b.state)) ^
            Mix64(b.client + 0x9e3779b97f4a7c15u));
  return Mix64(print + h);
}

// The runs from block `from` on.
template <class Key>
std::vector<std::span<const Observed<Key>>> From(ObservedRuns<Key> runs, std::size_t from) {
  std::vector<std::span<const Observed<Key>>> after;
  for (const auto run : runs) {
    if (from >= run.size()) {
      from -= run.size();
      continue;
    }
    after.push_back(run.subspan(from));
    from = 0;
  }
  return after;
}

}  // namespace

template <class Key, class Hash, class Sink>
void EventTracker::Take(EventLedger<Key, Hash>& ledger, Seen& seen, ObservedRuns<Key> runs, ReadKind kind,
                        Sink&& sink) {
  std::size_t count = 0;
  for (const auto run : runs) count += run.size();
  if (kind == ReadKind::kAppend) {
    ledger.Append(runs, sink);
    std::uint64_t print = seen.print;
    for (const auto run : runs) {
      for (const Observed<Key>& b : run) print = Extend(print, b);
    }
    seen = {seen.blocks + count, print};
    return;
  }
  // One pass fingerprints both the blocks given before (when the file holds as many) and all.
  std::uint64_t print = 0;
  std::uint64_t before = 0;
  std::size_t i = 0;
  for (const auto run : runs) {
    for (const Observed<Key>& b : run) {
      if (i++ == seen.blocks) before = print;
      print = Extend(print, b);
    }
  }
  if (count == seen.blocks) before = print;
  if (count >= seen.blocks && before == seen.print) {
    const auto appended = From(runs, seen.blocks);
    ledger.Append(ObservedRuns<Key>(appended), sink);
  } else {
    // Another file, or this one rewritten: address by address.
    ledger.Replace(runs, sink);
  }
  seen = {count, print};
}

void EventTracker::Apply(const ReadJournal& journal, ReadKind kind, const PoolTable& pools) {
  const std::vector<std::span<const V4Observed>> v4_runs = journal.V4Runs();
  const std::span<const V6Observed> v6_run(journal.v6);
  if (!baseline_) {
    // What the file holds at start counts nothing; appends to it count from the next read on.
    const auto none = [](const auto&, LeaseEvent) {};
    Take(v4_, v4_seen_, ObservedRuns<std::uint32_t>(v4_runs), ReadKind::kFull, none);
    Take(v6_, v6_seen_, ObservedRuns<BindingKey>(&v6_run, 1), ReadKind::kFull, none);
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
  Take(v4_, v4_seen_, ObservedRuns<std::uint32_t>(v4_runs), kind, on_v4);
  Take(v6_, v6_seen_, ObservedRuns<BindingKey>(&v6_run, 1), kind, on_v6);
}

}  // namespace collector
