// The lease event counters of one lease file: the ledgers of its DHCPv4 addresses and DHCPv6
// bindings, and what their events have added up to since start, in all, by pool and by IA type.
// The first read it is given is the baseline and counts nothing; it is given only reads that
// succeeded, so a failed one loses nothing: the next is compared with the last good state.
//
// A read of the whole file whose first blocks are, in order, every block the tracker has been given
// since the file's last full read (as a fingerprint tells) is an append too: the file only grew,
// and was read from its start all the same (a reader cannot always pick up where it stopped). Its
// new blocks count one by one, as if it had been picked up, so how appends are cut between reads
// never changes the counts.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "collector/lease_events.hpp"
#include "collector/pool_table.hpp"

namespace collector {

using EventTally = std::array<std::uint64_t, kLeaseEventCount>;

struct LeaseEventCounts {
  EventTally v4{};                                                  // every DHCPv4 address, in a pool or not
  std::array<EventTally, kIaTypeCount> v6{};                        // by IA type
  std::map<std::pair<std::string, std::string>, EventTally> pools;  // by pool name and shared network
};

class EventTracker {
 public:
  enum class ReadKind : std::uint8_t { kAppend, kFull };

  // The complete blocks of a read that succeeded: what it appended after the last one (kAppend),
  // or the whole file (kFull). DHCPv4 events count in the pool of pools that holds the address.
  void Apply(const ReadJournal& journal, ReadKind kind, const PoolTable& pools);

  [[nodiscard]] const LeaseEventCounts& counts() const noexcept { return counts_; }
  [[nodiscard]] bool has_baseline() const noexcept { return baseline_; }
  [[nodiscard]] const EventLedger<std::uint32_t>& v4() const noexcept { return v4_; }
  [[nodiscard]] const EventLedger<BindingKey, BindingKeyHash>& v6() const noexcept { return v6_; }

 private:
  // The blocks given since the file's last full read, counted and fingerprinted in order.
  struct Seen {
    std::size_t blocks = 0;
    std::uint64_t print = 0;
  };
  template <class Key, class Hash, class Sink>
  static void Take(EventLedger<Key, Hash>& ledger, Seen& seen, ObservedRuns<Key> runs, ReadKind kind, Sink&& sink);

  EventLedger<std::uint32_t> v4_;
  EventLedger<BindingKey, BindingKeyHash> v6_;
  Seen v4_seen_;
  Seen v6_seen_;
  LeaseEventCounts counts_;
  bool baseline_ = false;
  std::vector<EventTally*> pool_tallies_;  // by pool index, for one Apply
};

}  // namespace collector
