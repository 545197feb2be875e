// Lease activity told from the lease file's journal: what each new complete block of an address (or
// DHCPv6 binding) means against the address's previous effective record. dhcpd appends a block for
// every grant, renewal, release, expiry and decline; only its periodic rewrite compacts the file.
//
// An EventLedger holds the last effective record of every address and turns the blocks of one read
// into events: an appended tail block by block in file order, a full read (a rewrite, or any read
// that is not an append) address by address against what it held, at most one event each.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "collector/address_state.hpp"
#include "collector/binding_table.hpp"

namespace collector {

enum class LeaseEvent : std::uint8_t { kGranted, kRenewed, kReleased, kExpired, kAbandoned };
inline constexpr std::size_t kLeaseEventCount = 5;

// "granted", "renewed", "released", "expired", "abandoned"
[[nodiscard]] std::string_view LeaseEventName(LeaseEvent event) noexcept;

// What one complete block says of its address: the binding state, the end in Unix seconds
// (Instant::kUnsetUnixSeconds when missing, unreadable or never) and who holds it (ClientId).
struct EventRecord {
  AddressState state = AddressState::kFree;
  std::int64_t end = 0;
  std::uint64_t client = 0;
  friend bool operator==(const EventRecord&, const EventRecord&) = default;
};

// The client as a number: a hash of the uid (or the hardware statement when there is no uid) for
// DHCPv4, of the IAID_DUID text for DHCPv6; 0 for none. Two clients differ when their texts do.
[[nodiscard]] std::uint64_t ClientId(std::string_view text) noexcept;

// The event of an address moving from `before` (null: no earlier record) to `after`, if any:
//   granted   active for a client that did not hold it (no record, another state, another client)
//   renewed   active -> active, same client, another end (the same end is a repeat)
//   released  active -> released; active -> free with an earlier end (a release without failover)
//   expired   active -> expired; active -> free with the end not moved earlier
//   abandoned any other state (or none) -> abandoned
// Everything else (free <-> backup balancing, expired -> free, a repeat) is no event.
[[nodiscard]] std::optional<LeaseEvent> TransitionEvent(const EventRecord* before, const EventRecord& after) noexcept;

// One complete block of a read, in file order. The record's fields lie flat beside the key, so that
// a DHCPv4 block takes 24 bytes, not 32: a big file's journal holds a million.
template <class Key>
struct Observed {
  Observed() = default;
  Observed(const Key& k, const EventRecord& r) noexcept : client(r.client), end(r.end), key(k), state(r.state) {}

  [[nodiscard]] EventRecord record() const noexcept { return {state, end, client}; }

  std::uint64_t client = 0;
  std::int64_t end = 0;
  Key key{};
  AddressState state = AddressState::kFree;
};

using V4Observed = Observed<std::uint32_t>;
using V6Observed = Observed<BindingKey>;
static_assert(sizeof(V4Observed) == 24);

struct BindingKeyHash {
  std::size_t operator()(const BindingKey& k) const noexcept { return static_cast<std::size_t>(k.Hash()); }
};

// A read's blocks as runs that follow one another in file order.
template <class Key>
using ObservedRuns = std::span<const std::span<const Observed<Key>>>;

// The complete blocks one read found, in file order, for the event counters. A read in parts
// keeps each later part's DHCPv4 blocks as they came, after v4: joined into one list they would
// cost the whole journal twice over for a moment.
struct ReadJournal {
  std::vector<V4Observed> v4;
  std::vector<V6Observed> v6;
  std::vector<std::vector<V4Observed>> v4_parts;

  void Clear() noexcept {
    v4.clear();
    v6.clear();
    v4_parts.clear();
  }
  [[nodiscard]] std::vector<std::span<const V4Observed>> V4Runs() const {
    std::vector<std::span<const V4Observed>> runs;
    runs.reserve(1 + v4_parts.size());
    runs.emplace_back(v4);
    for (const std::vector<V4Observed>& part : v4_parts) runs.emplace_back(part);
    return runs;
  }
};

// The last record of every address (or binding): an open-addressing table of 24-byte slots for
// DHCPv4 (48 for DHCPv6), under 80 % full, so that a big file's
// million addresses cost about 36 MB and no allocation each.
template <class Key, class Hash = std::hash<Key>>
class EventLedger {
 public:
  // The blocks appended since the last read, in file order; each is compared with the record the
  // one before it left. sink(key, event) for each event.
  template <class Sink>
  void Append(std::span<const Observed<Key>> blocks, Sink&& sink) {
    Append(ObservedRuns<Key>(&blocks, 1), sink);
  }
  template <class Sink>
  void Append(ObservedRuns<Key> runs, Sink&& sink) {
    std::size_t count = 0;
    for (const auto run : runs) count += run.size();
    Reserve(size_ + count / 4);
    for (const auto run : runs) {
      for (const Observed<Key>& b : run) AppendOne(b, sink);
    }
  }

  // Every block of a file read from its start: the last of each address is its effective record,
  // compared with the one held; the held records become the file's. Walked from the end, so that
  // the first block met of an address is its last, and in place: a rewrite of a big file costs no
  // second table.
  template <class Sink>
  void Replace(std::span<const Observed<Key>> blocks, Sink&& sink) {
    Replace(ObservedRuns<Key>(&blocks, 1), sink);
  }
  template <class Sink>
  void Replace(ObservedRuns<Key> runs, Sink&& sink) {
    Reserve(size_);  // a table to place in, when none was needed before
    NextMark();
    const std::size_t held = size_;
    std::size_t kept = 0;  // held addresses the file still holds
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
      for (auto b = run->rbegin(); b != run->rend(); ++b) kept += ReplaceOne(*b, sink);
    }
    if (kept != held) DropUnmarked();
  }

  [[nodiscard]] std::optional<EventRecord> Find(const Key& key) const {
    const Slot* at = FindSlot(key);
    return at != nullptr ? std::optional<EventRecord>(at->Record()) : std::nullopt;
  }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }

 private:
  template <class Sink>
  void AppendOne(const Observed<Key>& b, Sink& sink) {
    Slot& at = Place(b.key);
    if (!at.used) {
      Fill(at, b);
      if (const auto e = TransitionEvent(nullptr, b.record())) sink(b.key, *e);
      return;
    }
    const EventRecord before = at.Record();
    if (before == b.record()) return;
    if (const auto e = TransitionEvent(&before, b.record())) sink(b.key, *e);
    at.Set(b.record());
  }

  // One block of a Replace; whether it is the first met of an address held before.
  template <class Sink>
  std::size_t ReplaceOne(const Observed<Key>& b, Sink& sink) {
    Slot& at = Place(b.key);
    if (!at.used) {
      if (const auto e = TransitionEvent(nullptr, b.record())) sink(b.key, *e);
      Fill(at, b, mark_);
      return 0;
    }
    if (at.mark == mark_) return 0;  // its last block came first
    at.mark = mark_;
    const EventRecord before = at.Record();
    if (before != b.record()) {
      if (const auto e = TransitionEvent(&before, b.record())) sink(b.key, *e);
      at.Set(b.record());
    }
    return 1;
  }

  struct Slot {
    std::uint64_t client = 0;
    std::int64_t end = 0;
    Key key{};
    AddressState state = AddressState::kFree;
    bool used = false;
    std::uint8_t mark = 0;  // the Replace that met it last, if any

    [[nodiscard]] EventRecord Record() const noexcept { return {state, end, client}; }
    void Set(const EventRecord& r) noexcept {
      state = r.state;
      end = r.end;
      client = r.client;
    }
  };

  [[nodiscard]] std::size_t Home(const Key& key) const noexcept {
    // Fibonacci hashing spreads even consecutive addresses; the product's high bits pick the slot.
    const std::uint64_t mixed = static_cast<std::uint64_t>(Hash{}(key)) * 0x9E3779B97F4A7C15u;
    return static_cast<std::size_t>((static_cast<unsigned __int128>(mixed) * slots_.size()) >> 64);
  }

  // The slot of key, or the empty one where it goes. The table has a free slot.
  Slot& Place(const Key& key) {
    for (std::size_t i = Home(key);;) {
      Slot& s = slots_[i];
      if (!s.used || s.key == key) return s;
      if (++i == slots_.size()) i = 0;
    }
  }

  [[nodiscard]] const Slot* FindSlot(const Key& key) const {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = Home(key);;) {
      const Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.key == key) return &s;
      if (++i == slots_.size()) i = 0;
    }
  }

  void Fill(Slot& at, const Observed<Key>& b, std::uint8_t mark = 0) {
    at.key = b.key;
    at.used = true;
    at.mark = mark;
    at.Set(b.record());
    if (++size_ >= slots_.size() / 5 * 4) Reserve(size_ + size_ / 3);  // half full again
  }

  // Room for n records, two thirds full, keeping what is held; nothing when there is room already.
  void Reserve(std::size_t n) {
    if (n + 1 <= slots_.size() / 5 * 4) return;
    const std::size_t capacity = std::max<std::size_t>(16, n + n / 2 + 1);
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
    for (const Slot& s : old) {
      if (s.used) Place(s.key) = s;
    }
  }

  // A mark no slot bears, for one Replace; 0 is never one.
  void NextMark() noexcept {
    if (++mark_ != 0) return;
    for (Slot& s : slots_) s.mark = 0;
    mark_ = 1;
  }

  // Forgets every address the last Replace did not meet. Each goes by shifting the slots after it
  // back as far as their probes allow, so that no lookup meets a tombstone. An unmarked slot only
  // ever moves into the one the sweep is at or ahead of it: those behind it are all kept.
  void DropUnmarked() {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      while (slots_[i].used && slots_[i].mark != mark_) Erase(i);
    }
  }

  void Erase(std::size_t hole) {
    for (std::size_t j = hole;;) {
      if (++j == slots_.size()) j = 0;
      Slot& s = slots_[j];
      if (!s.used) break;
      // s may fill the hole unless its home lies cyclically in (hole, j].
      const std::size_t home = Home(s.key);
      const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
      if (!stays) {
        slots_[hole] = s;
        hole = j;
      }
    }
    slots_[hole] = Slot{};
    --size_;
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  std::uint8_t mark_ = 0;
};

}  // namespace collector
