// The per-binding truth of a DHCPv6 lease file: for every IA type and address (or delegated prefix)
// that a complete IA block names, the state of its last such entry, and the key (IAID and DUID) of
// the IA that holds it. Entries are added in file order as a read finds them; Seal() then keeps the
// last entry of each binding, the sealed ones included, so that a read that only appends to what an
// earlier one saw adds its new entries and seals again. Real files list bindings in no useful order, and nothing
// published needs one, so the bindings are grouped by a hash of what names them (a radix sort of 8-byte items) rather
// than sorted by address.
//
// Memory: 48 bytes per entry (the entry, and the items sealing sorts) and the text of each IA's key,
// kept for the next read: fresh memory would cost page faults on every read.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "collector/address_state.hpp"

namespace collector {

// ia-na, ia-ta, ia-pd: addresses, temporary addresses, delegated prefixes.
enum class IaType : std::uint8_t { kNa, kTa, kPd };
inline constexpr std::size_t kIaTypeCount = 3;

// "na", "ta", "pd"
[[nodiscard]] std::string_view IaTypeName(IaType type) noexcept;

// What names a binding: its type and address (or the prefix's first address and its length).
struct BindingKey {
  std::uint64_t high = 0;  // the address as two big-endian halves
  std::uint64_t low = 0;
  std::uint32_t kind = 0;  // type << 8 | prefix length (128 for an address)

  [[nodiscard]] static BindingKey Of(IaType type, const std::array<std::uint8_t, 16>& address,
                                     std::uint8_t prefix_length) noexcept;
  [[nodiscard]] std::uint64_t Hash() const noexcept;
  friend bool operator==(const BindingKey&, const BindingKey&) = default;
};

struct Binding {
  BindingKey key;
  std::uint32_t state = 0;   // PackedState bits
  std::uint32_t client = 0;  // the key of the IA that holds it: BindingTable::Key(client)

  [[nodiscard]] IaType type() const noexcept { return static_cast<IaType>(key.kind >> 8); }
  // A delegated prefix's length; 128 for an address.
  [[nodiscard]] std::uint8_t prefix_length() const noexcept { return static_cast<std::uint8_t>(key.kind); }
  [[nodiscard]] std::array<std::uint8_t, 16> Address() const noexcept;
  [[nodiscard]] PackedState State() const noexcept { return PackedState::FromBits(state); }
};

class BindingTable {
 public:
  // Forgets every entry and key, keeping the memory. The keys' byte order goes back to this
  // machine's, which dhcpd assumes for a file that names none.
  void Clear();

  // Stores the key text of an IA (as written, see ia_key.hpp); the bindings it holds refer to it by
  // the returned number.
  std::uint32_t AddKey(std::string_view key_text);

  // The last complete entry for the binding so far, in file order.
  void Add(const BindingKey& key, PackedState state, std::uint32_t client) {
    entries_.push_back(Binding{key, state.bits(), client});
  }

  // Keeps the last entry of each binding, in no particular order: one added since the last Seal
  // replaces a sealed one of its binding.
  void Seal();

  // After Seal, one per IA type and address (or prefix). Valid until the next Add or Clear.
  [[nodiscard]] std::span<const Binding> bindings() const noexcept { return {entries_.data(), sealed_}; }
  [[nodiscard]] std::string_view Key(std::uint32_t client) const noexcept {
    return std::string_view(keys_).substr(key_starts_[client], key_starts_[client + 1] - key_starts_[client]);
  }

  // IA blocks the read began, whatever became of them: whether the file is a DHCPv6 one.
  [[nodiscard]] std::int64_t ia_blocks() const noexcept { return ia_blocks_; }
  void CountIaBlock() noexcept { ++ia_blocks_; }
  // Back to the count of an earlier point of the read, for a read that picks up there.
  void set_ia_blocks(std::int64_t count) noexcept { ia_blocks_ = count; }

  // The byte order of the file's IAIDs (its `authoring-byte-order` line).
  [[nodiscard]] std::endian byte_order() const noexcept { return byte_order_; }
  void set_byte_order(std::endian order) noexcept { byte_order_ = order; }

 private:
  std::vector<Binding> entries_;
  std::vector<std::uint64_t> items_, scratch_;  // Seal's
  std::size_t sealed_ = 0;                      // entries_[0, sealed_) are sealed, one per binding
  std::string keys_;                            // every key's text, one after the other
  std::vector<std::size_t> key_starts_{0};      // key i is keys_[key_starts_[i], key_starts_[i + 1])
  std::endian byte_order_ = std::endian::native;
  std::int64_t ia_blocks_ = 0;
};

}  // namespace collector
