#include "collector/binding_table.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace collector {
namespace {

std::uint64_t Half(const std::array<std::uint8_t, 16>& a, std::size_t from) noexcept {
  std::uint64_t v;
  std::memcpy(&v, a.data() + from, 8);
  return std::endian::native == std::endian::little ? std::byteswap(v) : v;
}

// Sorts a[0, n) by the bits of each item from bit `from` up, stably, with tmp[0, n) as scratch: a
// least-significant-digit radix sort in passes of a byte. Returns where the result lies (a or tmp).
std::uint64_t* SortFromBit(std::uint64_t* a, std::uint64_t* tmp, std::size_t n, unsigned from) {
  for (unsigned shift = from; shift < 64; shift += 8) {
    std::array<std::uint32_t, 256> count{};
    for (std::size_t i = 0; i < n; ++i) ++count[(a[i] >> shift) & 0xFF];
    std::uint32_t sum = 0;
    for (std::uint32_t& c : count) {
      const std::uint32_t here = c;
      c = sum;
      sum += here;
    }
    for (std::size_t i = 0; i < n; ++i) tmp[count[(a[i] >> shift) & 0xFF]++] = a[i];
    std::swap(a, tmp);
  }
  return a;
}

}  // namespace

std::string_view IaTypeName(IaType type) noexcept {
  switch (type) {
    case IaType::kNa: return "na";
    case IaType::kTa: return "ta";
    case IaType::kPd: return "pd";
  }
  return "";
}

BindingKey BindingKey::Of(IaType type, const std::array<std::uint8_t, 16>& address,
                          std::uint8_t prefix_length) noexcept {
  return {Half(address, 0), Half(address, 8), static_cast<std::uint32_t>(type) << 8 | prefix_length};
}

std::uint64_t BindingKey::Hash() const noexcept {
  // Neighbouring addresses differ in few low bits: mix every bit into every other (the 64-bit
  // finaliser of MurmurHash3).
  std::uint64_t x = high * 0x9E3779B97F4A7C15ull ^ low ^ (std::uint64_t{kind} << 48);
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return x;
}

std::array<std::uint8_t, 16> Binding::Address() const noexcept {
  std::array<std::uint8_t, 16> a{};
  for (std::size_t i = 0; i < 8; ++i) {
    a[i] = static_cast<std::uint8_t>(key.high >> (56 - 8 * i));
    a[8 + i] = static_cast<std::uint8_t>(key.low >> (56 - 8 * i));
  }
  return a;
}

void BindingTable::Clear() {
  entries_.clear();
  sealed_ = 0;
  keys_.clear();
  key_starts_.assign(1, 0);
  byte_order_ = std::endian::native;
  ia_blocks_ = 0;
}

std::uint32_t BindingTable::AddKey(std::string_view key_text) {
  keys_.append(key_text);
  key_starts_.push_back(keys_.size());
  return static_cast<std::uint32_t>(key_starts_.size() - 2);
}

void BindingTable::Seal() {
  const std::size_t n = entries_.size();
  if (n == sealed_) return;  // nothing added
  if (n < 2) {
    sealed_ = n;
    return;
  }
  // One 8-byte item per entry: the hash of its binding above, its index below. Sorted by the hash
  // bits alone, stably, the entries of one binding stand together in file order.
  const auto index_bits = static_cast<unsigned>(std::bit_width(n - 1));
  const std::uint64_t index_mask = (std::uint64_t{1} << index_bits) - 1;
  items_.resize(n);
  scratch_.resize(n);
  for (std::size_t i = 0; i < n; ++i) items_[i] = (entries_[i].key.Hash() & ~index_mask) | i;
  const std::uint64_t* sorted = SortFromBit(items_.data(), scratch_.data(), n, index_bits);
  // An entry loses to a later one of its binding; within a run of equal hashes (almost always one
  // binding, and rarely more than a few entries) the keys are compared.
  std::vector<bool> lost(n);
  for (std::size_t run = 0; run < n;) {
    std::size_t end = run + 1;
    while (end < n && (sorted[end] & ~index_mask) == (sorted[run] & ~index_mask)) ++end;
    for (std::size_t i = run; i + 1 < end; ++i) {
      const BindingKey& key = entries_[sorted[i] & index_mask].key;
      for (std::size_t j = i + 1; j < end; ++j) {
        if (entries_[sorted[j] & index_mask].key == key) {
          lost[sorted[i] & index_mask] = true;
          break;
        }
      }
    }
    run = end;
  }
  std::size_t w = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!lost[i]) entries_[w++] = entries_[i];
  }
  entries_.resize(w);
  sealed_ = w;
}

}  // namespace collector
