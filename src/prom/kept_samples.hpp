// The samples of one family kept sorted from gather to gather, for a collector whose samples come
// from items (records, say) that mostly stay the same between gathers. The collector numbers its
// items, tells at each gather which leading items are still those of the last one, and hands over
// the items present now; only the label values of items it has not seen are packed, sorted and
// merged in. What a gather takes (Finish) is what emitting every present item's sample would
// publish: sorted by label values, byte-wise, after invalid UTF-8 is repaired, each distinct sample
// once (the family must publish repeats once), all of one value.
//
// Memory: the label values of every distinct sample (as a gather packs them), 21 bytes per sample
// and 4 per item, and 8 per present sample for the list a gather takes; while new samples are
// sorted in, 32 bytes each and 24 more for the sort.
// Samples no item holds any longer are dropped once they outnumber the others.
// Not thread-safe: its owner serialises the gathers; what Finish hands out may be read by any
// thread for as long as it is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "prom/desc.hpp"
#include "prom/family.hpp"
#include "prom/large_alloc.hpp"

namespace prom {

// A family's samples, sorted and distinct, with the arena their label values lie in.
struct SortedSamples {
  std::shared_ptr<const LabelArena> arena;
  SampleList samples;
  std::size_t label_bytes = 0;
  std::uint64_t metric_bytes = 0;
};

class KeptSamples {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // Samples of desc, whose label values come in the order of desc.variable_labels(). Samples no
  // item holds are dropped once they outnumber the others and there are drop_from of them at least.
  explicit KeptSamples(DescPtr desc, std::size_t drop_from = 4096);

  // Starts a gather with `items` items, the first `kept` of which are the same as in the last
  // gather (0: none is); expect_new: about how many items not seen before will be taken, so that
  // their room is made once.
  void Begin(std::size_t items, std::size_t kept, std::size_t expect_new = 0);

  // Item `item` is present. values() gives its label values, as a range of string_view in the
  // order of desc.variable_labels(); it is called only for an item not seen before.
  template <class Values>
  void Take(std::uint32_t item, Values&& values) {
    if (const std::uint32_t id = sample_of_[item]; id != kNone) {
      present_[id] = 1;
      return;
    }
    const auto& v = values();
    Pack(item, std::span<const std::string_view>(v.data(), v.size()));
  }

  // The samples of the items present, each distinct one once, all of the given value.
  [[nodiscard]] SortedSamples Finish(double value);

  [[nodiscard]] const Desc& desc() const noexcept { return *desc_; }
  // Distinct samples held, present or not.
  [[nodiscard]] std::size_t held() const noexcept { return sorted_.size(); }

 private:
  // A distinct sample: its number, where its label values lie, and the sizes a gather counts for
  // it (kUncounted: too large to keep here, counted from the arena when taken), so that taking
  // the samples need not visit the arena in sorted order, a cache miss per sample.
  struct Held {
    std::uint32_t id;
    std::uint32_t block;
    std::uint32_t offset;
    std::uint32_t label_bytes;
    std::uint32_t metric_bytes;
  };
  static constexpr std::uint32_t kUncounted = UINT32_MAX;
  struct Sizes {
    std::uint32_t label_bytes;
    std::uint32_t metric_bytes;
  };

  void Pack(std::uint32_t item, std::span<const std::string_view> values);
  void Merge();
  // Moves the samples into a fresh arena; with only_present, drops those no item present holds.
  void Rehome(bool only_present);
  [[nodiscard]] int Compare(const Held& a, const Sample& b) const noexcept;

  DescPtr desc_;
  std::size_t drop_from_;
  std::shared_ptr<LabelArena> arena_;

  // Every distinct sample, sorted by label values.
  std::vector<Held> sorted_;
  std::uint32_t ids_ = 0;                 // sample numbers handed out
  std::vector<std::uint8_t> present_;     // by sample number, for this gather
  std::vector<std::uint32_t> sample_of_;  // by item
  // Items not seen before, and their samples packed this gather (value: index into new_items_).
  std::vector<std::uint32_t> new_items_;
  std::vector<Sample> new_samples_;
  std::vector<Sizes> new_sizes_;  // by index into new_items_
  std::vector<std::string_view> ordered_;
  std::vector<std::string> repaired_;
  // Counts the changes to sorted_ and the arena, so that the last gather's list is known to hold.
  std::uint64_t changes_ = 0;
  // The last gather's list, while a reply still holds it, and what it was made of.
  struct Last {
    std::weak_ptr<const SampleList::Compact> samples;
    std::uint64_t changes = 0;
    double value = 0;
    std::vector<std::uint8_t> present;
    std::size_t label_bytes = 0;
    std::uint64_t metric_bytes = 0;
  };
  Last last_;
};

}  // namespace prom
