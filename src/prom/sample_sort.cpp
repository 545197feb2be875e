#include "prom/sample_sort.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "prom/large_alloc.hpp"

namespace prom {
namespace {

// Below this many samples a comparison sort beats the radix sort's fixed cost.
constexpr std::size_t kRadixFrom = 2048;
// How far ahead of the sample being keyed its record is prefetched.
constexpr std::size_t kAhead = 8;
// How many leading bytes of the records eight-byte windows order; beyond, whole records are compared.
constexpr std::size_t kWindowBytes = 64;
// Runs of equal windows this short are ordered by whole records at once: fewer steps than keying
// each sample again, window by window, as runs of renewed clients (two equal samples) would be.
constexpr std::size_t kShortRun = 16;

LabelCursor Labels(const LabelArena& arena, const Sample& s) noexcept {
  return LabelCursor(arena.At(s.block, s.offset));
}

// The window of a record's byte string starting at `depth`.
std::uint64_t KeyAt(LabelCursor labels, std::size_t n, std::size_t depth) noexcept {
  SortKey key(depth);
  for (std::size_t i = 0; i < n && !key.full(); ++i) key.Value(labels.Next());
  return key.key();
}

// Whether the record's byte string is no longer than `length`.
bool EncodedEndsBy(LabelCursor labels, std::size_t n, std::size_t length) noexcept {
  std::size_t total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view v = labels.Next();
    total += v.size() + 2 + static_cast<std::size_t>(std::count(v.begin(), v.end(), '\0'));
    if (total > length) return false;
  }
  return true;
}

// A stable least-significant-digit radix sort on the 64-bit key, sixteen bits at a time,
// skipping digits that all keys share.
void RadixSortByKey(std::span<Sample> s) {
  constexpr int kDigits = 4;
  constexpr std::size_t kRadix = 1 << 16;
  std::vector<std::uint32_t> counts(kDigits * kRadix);
  for (const Sample& x : s) {
    for (int d = 0; d < kDigits; ++d) ++counts[d * kRadix + ((x.key >> (16 * d)) & 0xFFFF)];
  }
  std::vector<Sample, LargeAllocator<Sample>> scratch(s.size());
  std::span<Sample> from = s;
  std::span<Sample> to(scratch);
  for (int d = 0; d < kDigits; ++d) {
    std::uint32_t* c = counts.data() + d * kRadix;
    if (c[(s[0].key >> (16 * d)) & 0xFFFF] == s.size()) continue;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < kRadix; ++i) sum += std::exchange(c[i], sum);
    for (const Sample& x : from) to[c[(x.key >> (16 * d)) & 0xFFFF]++] = x;
    std::swap(from, to);
  }
  if (from.data() != s.data()) std::copy(from.begin(), from.end(), s.begin());
}

// Label values compared one by one, byte-wise: the order of their byte strings (see SortKey).
int CompareRecords(LabelCursor a, LabelCursor b, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    if (const int c = a.Next().compare(b.Next()); c != 0) return c;
  }
  return 0;
}

// Sorts s by whole records, the first collected first among equals, and marks the repeats. For
// short runs, and for runs that windows have not told apart within kWindowBytes: each window is
// found by walking the record from its start, so going on by windows would cost time that grows
// with the square of the shared length, and a level of recursion per window.
void SortByRecords(std::span<Sample> s, const LabelArena& arena, std::size_t n) {
  std::sort(s.begin(), s.end(), [&](const Sample& a, const Sample& b) {
    if (const int c = CompareRecords(Labels(arena, a), Labels(arena, b), n); c != 0) return c < 0;
    return arena.Position(a.block, a.offset) < arena.Position(b.block, b.offset);
  });
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool repeat = i > 0 && CompareRecords(Labels(arena, s[i - 1]), Labels(arena, s[i]), n) == 0;
    s[i].key = repeat ? kRepeatedSample : kFirstSample;
  }
}

// Sorts s, whose keys are the windows at depth, then settles each run of equal keys: a single
// sample or a run whose window held the whole encoding is final; a short run, or one past
// kWindowBytes, is sorted by whole records; any other run is keyed by the next window and sorted
// again. So the recursion is at most kWindowBytes / 8 deep, whatever the labels hold.
void SortRange(std::span<Sample> s, const LabelArena& arena, std::size_t n, std::size_t depth) {
  if (depth == 0 && s.size() >= kRadixFrom) {
    // Samples are still in the order collected, which a stable sort keeps among equal keys.
    RadixSortByKey(s);
  } else {
    std::sort(s.begin(), s.end(), [&](const Sample& a, const Sample& b) {
      if (a.key != b.key) return a.key < b.key;
      return arena.Position(a.block, a.offset) < arena.Position(b.block, b.offset);
    });
  }
  for (std::size_t i = 0; i < s.size();) {
    std::size_t j = i + 1;
    while (j < s.size() && s[j].key == s[i].key) ++j;
    if (j - i == 1) {
      s[i].key = kFirstSample;
    } else if (EncodedEndsBy(Labels(arena, s[i]), n, depth + 8)) {
      // Equal windows that hold the whole encoding: the samples are equal.
      s[i].key = kFirstSample;
      for (std::size_t k = i + 1; k < j; ++k) s[k].key = kRepeatedSample;
    } else if (j - i <= kShortRun || depth + 8 >= kWindowBytes) {
      SortByRecords(s.subspan(i, j - i), arena, n);
    } else {
      // Equal so far: order this run by the next eight bytes.
      for (std::size_t k = i; k < j; ++k) {
        if (k + kAhead < j) __builtin_prefetch(arena.At(s[k + kAhead].block, s[k + kAhead].offset));
        s[k].key = KeyAt(Labels(arena, s[k]), n, depth + 8);
      }
      SortRange(s.subspan(i, j - i), arena, n, depth + 8);
    }
    i = j;
  }
}

}  // namespace

void SortSamples(std::span<Sample> samples, const LabelArena& arena, std::size_t label_count) {
  SortRange(samples, arena, label_count, 0);
}

}  // namespace prom
