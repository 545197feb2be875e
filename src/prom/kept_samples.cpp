/*
 * Keeps a family's distinct samples sorted across gathers: sample_of_ maps each item to a sample
 * number, present_ marks the numbers taken this gather, and sorted_ holds each sample's place and
 * sizes. Begin trims the item map, Take marks known items and packs new ones, and Finish merges
 * what was packed. Finish may also drop absent samples, then builds the list a gather publishes,
 * reusing the last one when nothing changed. While a reply holds the arena, new records go to a
 * fresh one.
 */
#include "prom/kept_samples.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "prom/label_record.hpp"
#include "prom/sample_sort.hpp"

namespace prom {

KeptSamples::KeptSamples(DescPtr desc, std::size_t drop_from)
    : desc_(std::move(desc)), drop_from_(drop_from), arena_(std::make_shared<LabelArena>()) {}

void KeptSamples::Begin(std::size_t items, std::size_t kept, std::size_t expect_new) {
  // With no item carried over, numbering restarts and the old arena is let go rather than written,
  // since replies may still read it; bumping changes_ stops Finish from reusing the last list.
  if (kept == 0) {
    // Nothing is the same: start afresh rather than merge a whole gather into what was.
    ++changes_;
    std::vector<Held>().swap(sorted_);
    ids_ = 0;
    sample_of_.clear();
    arena_ = std::make_shared<LabelArena>();
  }
  // Items from kept onwards are different items now. With 9 mapped before, items 10 and kept 7,
  // entries 7 and 8 are cut, and entries 7 to 9 start as kNone.
  if (kept < sample_of_.size()) sample_of_.resize(kept);
  sample_of_.resize(items, kNone);
  present_.assign(ids_, 0);
  new_items_.clear();
  new_samples_.clear();
  new_sizes_.clear();
  new_items_.reserve(expect_new);
  new_samples_.reserve(expect_new);
  new_sizes_.reserve(expect_new);
}

void KeptSamples::Pack(std::uint32_t item, std::span<const std::string_view> values) {
  // A reply still being written reads the arena: new records go to a copy of it.
  if (new_samples_.empty() && arena_.use_count() > 1) Rehome(false);
  const LabelSizes sizes = OrderLabels(*desc_, values, ordered_, repaired_);
  Sample s = PackLabels(*arena_, ordered_, sizes.record_bytes);
  // The value field carries the index into new_items_ and new_sizes_, so Merge can find a sample's
  // item and sizes after sorting.
  s.value = static_cast<double>(new_items_.size());
  new_items_.push_back(item);
  new_samples_.push_back(s);
  // Sizes beyond 32 bits are stored as kUncounted, both together, and measured in Finish instead.
  const bool fits = sizes.label_bytes < kUncounted && sizes.metric_bytes < kUncounted;
  new_sizes_.push_back({fits ? static_cast<std::uint32_t>(sizes.label_bytes) : kUncounted,
                        fits ? static_cast<std::uint32_t>(sizes.metric_bytes) : kUncounted});
}

int KeptSamples::Compare(const Held& a, const Sample& b) const noexcept {
  LabelCursor x(arena_->At(a.block, a.offset));
  LabelCursor y(arena_->At(b.block, b.offset));
  for (std::size_t i = 0; i < desc_->label_names().size(); ++i) {
    // Byte-wise, as SortSamples orders them.
    if (const int c = x.Next().compare(y.Next()); c != 0) return c;
  }
  return 0;
}

void KeptSamples::Merge() {
  ++changes_;
  // Sorting marks samples equal to the one before them with kRepeatedSample; the rest merge into
  // sorted_ in one forward pass, where at records how far sorted_ has been copied.
  SortSamples(new_samples_, *arena_, desc_->label_names().size());
  std::vector<Held> merged;
  merged.reserve(sorted_.size() + new_samples_.size());
  std::size_t at = 0;
  std::uint32_t last = kNone;
  for (const Sample& n : new_samples_) {
    const std::uint32_t item = new_items_[static_cast<std::size_t>(n.value)];
    if (n.key == kRepeatedSample) {
      // The same values as the sample before it, which is now known.
      sample_of_[item] = last;
      continue;
    }
    // Few new samples among many held: find each one's place rather than compare every one held.
    const auto from = sorted_.begin() + static_cast<std::ptrdiff_t>(at);
    const auto place = std::lower_bound(from, sorted_.end(), n,
                                        [&](const Held& held, const Sample& x) { return Compare(held, x) < 0; });
    merged.insert(merged.end(), from, place);
    at = static_cast<std::size_t>(place - sorted_.begin());
    if (at < sorted_.size() && Compare(sorted_[at], n) == 0) {
      last = sorted_[at].id;  // held already; merged when passed
    } else {
      // A new value gets the next number, and present_ grows with ids_ so that every number has an
      // entry.
      last = ids_++;
      present_.push_back(0);
      const Sizes& sizes = new_sizes_[static_cast<std::size_t>(n.value)];
      merged.push_back(Held{last, n.block, n.offset, sizes.label_bytes, sizes.metric_bytes});
    }
    sample_of_[item] = last;
    present_[last] = 1;
  }
  merged.insert(merged.end(), sorted_.begin() + static_cast<std::ptrdiff_t>(at), sorted_.end());
  sorted_ = std::move(merged);
  // Most gathers add few samples: the memory of a whole gather's is not kept.
  std::vector<Sample>().swap(new_samples_);
  std::vector<std::uint32_t>().swap(new_items_);
  std::vector<Sizes>().swap(new_sizes_);
}

void KeptSamples::Rehome(bool only_present) {
  ++changes_;
  auto fresh = std::make_shared<LabelArena>();
  // Maps old numbers to new ones. Numbers of dropped samples stay kNone, so items that held them
  // map to kNone and are packed afresh if they return.
  std::vector<std::uint32_t> renumbered(only_present ? ids_ : 0, kNone);
  std::vector<Held> kept;
  kept.reserve(sorted_.size());
  std::vector<std::uint8_t> present;
  const std::size_t labels = desc_->label_names().size();
  for (const Held& h : sorted_) {
    if (only_present && present_[h.id] == 0) continue;
    const char* from = arena_->At(h.block, h.offset);
    LabelCursor cursor(from);
    std::string_view last;
    for (std::size_t i = 0; i < labels; ++i) last = cursor.Next();
    const std::size_t size = labels == 0 ? 1 : static_cast<std::size_t>(last.data() + last.size() - from);
    Held moved = h;
    std::memcpy(fresh->Allocate(size, moved.block, moved.offset), from, size);
    if (only_present) {
      renumbered[h.id] = static_cast<std::uint32_t>(kept.size());
      moved.id = static_cast<std::uint32_t>(kept.size());
      present.push_back(1);
    }
    kept.push_back(moved);
  }
  sorted_ = std::move(kept);
  arena_ = std::move(fresh);
  if (!only_present) return;
  ids_ = static_cast<std::uint32_t>(sorted_.size());
  present_ = std::move(present);
  for (std::uint32_t& id : sample_of_) {
    if (id != kNone) id = renumbered[id];
  }
}

SortedSamples KeptSamples::Finish(double value) {
  if (!new_samples_.empty()) Merge();
  std::size_t present = 0;
  for (const std::uint8_t p : present_) present += p;
  // Absent samples are dropped only when at least drop_from are held and the absent outnumber the
  // present. With the default 4096, 5000 held and 2000 present, 3000 absent exceed 2000 and
  // Rehome(true) runs.
  if (sorted_.size() >= drop_from_ && sorted_.size() - present > present) Rehome(true);
  SortedSamples out;
  out.arena = arena_;
  // Concurrent scrapes of an unchanged file take the same samples: while the reply of the last
  // gather still holds its list, this one shares it rather than hold a copy of its own.
  if (auto last = last_.samples.lock();
      last && last_.changes == changes_ && last_.value == value && last_.present == present_) {
    out.samples = SampleList(std::move(last));
    out.label_bytes = last_.label_bytes;
    out.metric_bytes = last_.metric_bytes;
    return out;
  }
  SampleList::Compact samples;
  samples.value = value;
  samples.places.reserve(present);
  for (const Held& h : sorted_) {
    if (present_[h.id] == 0) continue;
    // Each place packs the block into the high 32 bits and the offset into the low 32.
    samples.places.push_back(std::uint64_t{h.block} << 32 | h.offset);
    if (h.metric_bytes == kUncounted) {
      const LabelSizes sizes = MeasureLabels(LabelCursor(arena_->At(h.block, h.offset)), desc_->label_names());
      out.label_bytes += sizes.label_bytes;
      out.metric_bytes += sizes.metric_bytes;
    } else {
      out.label_bytes += h.label_bytes;
      out.metric_bytes += h.metric_bytes;
    }
  }
  auto shared = std::make_shared<const SampleList::Compact>(std::move(samples));
  last_ = Last{shared, changes_, value, present_, out.label_bytes, out.metric_bytes};
  out.samples = SampleList(std::move(shared));
  return out;
}

}  // namespace prom
