#include "collector/address_table.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace collector {
namespace {

using Entry = AddressTable::Entry;

// Below this many entries a stable insertion sort beats setting up the radix passes.
constexpr std::size_t kSmallRun = 64;

// Sorts a[0, n) by address, stably (entries of one address keep their file order), with tmp[0, n)
// as scratch: a least-significant-digit radix sort over the 32 address bits in four passes of a
// byte, skipping a pass whose byte is the same for every entry (the first of an address is, in
// most networks), and nothing at all when the run is already in order. Bytes keep the 256 write
// streams of a pass within the caches; wider digits measured slower.
void SortByAddress(Entry* a, std::size_t n, Entry* tmp) {
  if (n < kSmallRun) {
    for (std::size_t i = 1; i < n; ++i) {
      const Entry e = a[i];
      std::size_t j = i;
      for (; j > 0 && (a[j - 1] >> 32) > (e >> 32); --j) a[j] = a[j - 1];
      a[j] = e;
    }
    return;
  }
  std::array<std::array<std::uint32_t, 256>, 4> counts{};
  bool sorted = true;
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Entry e = a[i];
    ++counts[0][(e >> 32) & 0xFF];
    ++counts[1][(e >> 40) & 0xFF];
    ++counts[2][(e >> 48) & 0xFF];
    ++counts[3][e >> 56];
    sorted = sorted && (e >> 32) >= previous;
    previous = e >> 32;
  }
  if (sorted) return;
  Entry* src = a;
  Entry* dst = tmp;
  for (std::size_t d = 0; d < 4; ++d) {
    auto& c = counts[d];
    if (std::find(c.begin(), c.end(), static_cast<std::uint32_t>(n)) != c.end()) continue;
    std::uint32_t sum = 0;
    for (std::uint32_t& k : c) {
      const std::uint32_t here = k;
      k = sum;
      sum += here;
    }
    const unsigned shift = 32 + 8 * static_cast<unsigned>(d);
    for (std::size_t i = 0; i < n; ++i) {
      const Entry e = src[i];
      dst[c[(e >> shift) & 0xFF]++] = e;
    }
    std::swap(src, dst);
  }
  if (src != a) std::memcpy(a, src, n * sizeof(Entry));
}

// In a sorted run, keeps the last entry of each address; returns how many are left, at the front.
// Without branches on the data: whether an address repeats is as good as random.
std::size_t KeepLast(Entry* a, std::size_t n) noexcept {
  if (n == 0) return 0;
  std::size_t w = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    a[w] = a[i];
    w += (a[i + 1] >> 32) != (a[i] >> 32);
  }
  a[w++] = a[n - 1];
  return w;
}

// Merges the sealed a[0, p) with the sealed newer run b[0, k) (not inside a) into a[0, ...), an
// entry of b replacing one of a for the same address. a must have room for p + k entries. Merging
// from the back never overwrites an entry of a that is still to be read. Without branches on the
// data, as the two runs interleave at random. Returns the new size.
std::size_t MergeNewer(Entry* a, std::size_t p, const Entry* b, std::size_t k) noexcept {
  std::size_t i = p, j = k, w = p + k;
  while (j > 0) {
    const Entry bj = b[j - 1];
    // An exhausted a reads as an address below every real one.
    const std::int64_t ak = i > 0 ? static_cast<std::int64_t>(a[i - 1] >> 32) : -1;
    const auto bk = static_cast<std::int64_t>(bj >> 32);
    const bool a_first = ak > bk;  // a's entry goes out; else b's, replacing a's when equal
    a[--w] = a_first ? a[i - 1] : bj;
    i -= static_cast<std::size_t>(ak >= bk);
    j -= static_cast<std::size_t>(!a_first);
  }
  // a[0, i) is in place; the merged rest lies at [w, p + k), after a gap as wide as the number of
  // entries replaced.
  if (w != i) std::memmove(a + i, a + w, (p + k - w) * sizeof(Entry));
  return i + (p + k - w);
}

}  // namespace

void AddressTable::Clear(std::size_t expected_blocks) {
  entries_.clear();
  sealed_ = 0;
  entries_.reserve(expected_blocks);
}

void AddressTable::Seal() {
  const std::size_t n = entries_.size();
  if (sealed_ == n) return;
  // The new entries are sorted and merged in two halves, so that the scratch memory is half of them.
  const std::size_t half = (n - sealed_ + 1) / 2;
  const auto scratch = std::make_unique_for_overwrite<Entry[]>(half);
  Entry* const e = entries_.data();
  std::size_t sealed = sealed_;
  for (std::size_t from = sealed_; from < n;) {
    const std::size_t len = std::min(half, n - from);
    SortByAddress(e + from, len, scratch.get());
    const std::size_t kept = KeepLast(e + from, len);
    if (sealed == 0) {
      sealed = kept;  // the first run of a full read is in place
    } else {
      std::memcpy(scratch.get(), e + from, kept * sizeof(Entry));
      sealed = MergeNewer(e, sealed, scratch.get(), kept);
    }
    from += len;
  }
  entries_.resize(sealed);
  sealed_ = sealed;
}

StateCounts AddressTable::Count(const EffectiveStates& states) const noexcept {
  StateCounts c;
  for (const Entry e : entries()) ++c.by_state[states.Index(static_cast<std::uint32_t>(e))];
  return c;
}

}  // namespace collector
