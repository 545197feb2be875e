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

// One complete block of a read, in file order.
template <class Key>
struct Observed {
  Key key;
  EventRecord record;
};

using V4Observed = Observed<std::uint32_t>;
using V6Observed = Observed<BindingKey>;

struct BindingKeyHash {
  std::size_t operator()(const BindingKey& k) const noexcept { return static_cast<std::size_t>(k.Hash()); }
};

// The complete blocks one read found, in file order, for the event counters.
struct ReadJournal {
  std::vector<V4Observed> v4;
  std::vector<V6Observed> v6;

  void Clear() noexcept {
    v4.clear();
    v6.clear();
  }
};

// The last record of every address (or binding): an open-addressing table of 24-byte slots for
// DHCPv4 (48 for DHCPv6), under 80 % full (two thirds after a full read), so that a big file's
// million addresses cost about 36 MB and no allocation each.
template <class Key, class Hash = std::hash<Key>>
class EventLedger {
 public:
  // The blocks appended since the last read, in file order; each is compared with the record the
  // one before it left. sink(key, event) for each event.
  template <class Sink>
  void Append(std::span<const Observed<Key>> blocks, Sink&& sink) {
    Reserve(size_ + blocks.size() / 4);
    for (const Observed<Key>& b : blocks) {
      Slot& at = Place(b.key);
      if (!at.used) {
        Fill(at, b);
        if (const auto e = TransitionEvent(nullptr, b.record)) sink(b.key, *e);
        continue;
      }
      const EventRecord before = at.Record();
      if (before == b.record) continue;
      if (const auto e = TransitionEvent(&before, b.record)) sink(b.key, *e);
      at.Set(b.record);
    }
  }

  // Every block of a file read from its start: the last of each address is its effective record,
  // compared with the one held; the held records become the file's.
  template <class Sink>
  void Replace(std::span<const Observed<Key>> blocks, Sink&& sink) {
    EventLedger next;
    next.Reserve(size_);
    for (const Observed<Key>& b : blocks) {
      Slot& at = next.Place(b.key);
      if (!at.used) {
        next.Fill(at, b);
      } else {
        at.Set(b.record);
      }
    }
    for (const Slot& n : next.slots_) {
      if (!n.used) continue;
      const EventRecord after = n.Record();
      const Slot* held = FindSlot(n.key);
      const EventRecord before = held != nullptr ? held->Record() : EventRecord{};
      if (held != nullptr && before == after) continue;
      if (const auto e = TransitionEvent(held != nullptr ? &before : nullptr, after)) sink(n.key, *e);
    }
    *this = std::move(next);
  }

  [[nodiscard]] std::optional<EventRecord> Find(const Key& key) const {
    const Slot* at = FindSlot(key);
    return at != nullptr ? std::optional<EventRecord>(at->Record()) : std::nullopt;
  }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }

 private:
  struct Slot {
    std::uint64_t client = 0;
    std::int64_t end = 0;
    Key key{};
    AddressState state = AddressState::kFree;
    bool used = false;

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

  void Fill(Slot& at, const Observed<Key>& b) {
    at.key = b.key;
    at.used = true;
    at.Set(b.record);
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

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace collector
