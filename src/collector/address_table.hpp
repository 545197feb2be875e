// The per-address truth of a lease file: for every IPv4 address that has a complete lease block, the
// state its last such block gives. Blocks are added in file order as a read finds them; Seal() then
// sorts the added ones by address and keeps the last of each, merging them into what was sealed
// before. A read that only appends to what an earlier one saw can therefore add its new blocks and
// seal again, without going over the earlier ones.
//
// Memory: 8 bytes per entry. A full read adds one entry per complete block and seals them with
// scratch memory for half of them, freed when Seal returns; the entries' memory is kept for the
// next read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "collector/address_state.hpp"

namespace collector {

class AddressTable {
 public:
  // The address in the high 32 bits (so that entries sort by address), the packed state below.
  using Entry = std::uint64_t;

  [[nodiscard]] static constexpr Entry MakeEntry(std::uint32_t address, PackedState state) noexcept {
    return Entry{address} << 32 | state.bits();
  }
  [[nodiscard]] static constexpr std::uint32_t AddressOf(Entry e) noexcept {
    return static_cast<std::uint32_t>(e >> 32);
  }
  [[nodiscard]] static constexpr PackedState StateOf(Entry e) noexcept {
    return PackedState::FromBits(static_cast<std::uint32_t>(e));
  }

  // Forgets every entry, keeping the memory; room for expected_blocks is reserved (a reservation
  // that is never written costs no resident memory).
  void Clear(std::size_t expected_blocks);

  // The last complete block of an address so far, in file order.
  void Add(std::uint32_t address, PackedState state) { entries_.push_back(MakeEntry(address, state)); }

  // Adds the entries other was given since its last Seal after this table's own, in their order: a
  // read in parts joins its parts' tables so, in file order.
  void Append(const AddressTable& other) {
    entries_.insert(entries_.end(), other.entries_.begin() + static_cast<std::ptrdiff_t>(other.sealed_),
                    other.entries_.end());
  }

  // Sorts what was added since the last Seal into the sealed entries; a later entry of an address
  // replaces an earlier one.
  void Seal();

  // The sealed entries, one per address in increasing order. Valid until the next Add or Clear.
  [[nodiscard]] std::span<const Entry> entries() const noexcept { return {entries_.data(), sealed_}; }
  [[nodiscard]] std::size_t size() const noexcept { return sealed_; }

  // Distinct addresses by effective state.
  [[nodiscard]] StateCounts Count(const EffectiveStates& states) const noexcept;

 private:
  std::vector<Entry> entries_;
  std::size_t sealed_ = 0;  // entries_[0, sealed_) are sorted, one per address
};

}  // namespace collector
