// How a sample's label values are kept: put in the order of the family's label names, repaired to
// valid UTF-8 and measured, then written into a label arena as one record (each value a varint
// length and its bytes) with the sort key taken on the way.
// Shared by the gather's intake and the families kept from gather to gather.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "prom/desc.hpp"
#include "prom/family.hpp"

namespace prom {

// The value itself when it is valid UTF-8; else its repair, held in scratch.
[[nodiscard]] std::string_view RepairedLabel(std::string_view v, std::string& scratch);

// What OrderLabels measured of a sample's values: the bytes of its record for PackLabels, of its
// label values, and of its metric as the protobuf encoder writes it.
struct LabelSizes {
  std::size_t record_bytes = 0;
  std::size_t label_bytes = 0;
  std::size_t metric_bytes = 0;
};

// Puts a sample's variable label values (in the order of desc.variable_labels()) into ordered in
// the order of desc.label_names(), constant labels filled in, each repaired (scratch holds the
// repairs, one per label), and measures them.
[[nodiscard]] LabelSizes OrderLabels(const Desc& desc, std::span<const std::string_view> values,
                                     std::vector<std::string_view>& ordered, std::vector<std::string>& scratch);

// The same sizes of a record already written (record_bytes left 0), whose values are those of
// the labels named.
[[nodiscard]] LabelSizes MeasureLabels(LabelCursor labels, const std::vector<std::string>& names) noexcept;

// Writes the values (record_bytes in all, VarintSize(size) + size each) as one record and returns
// a sample pointing at it, with its sort key; the value is left to the caller.
[[nodiscard]] Sample PackLabels(LabelArena& arena, std::span<const std::string_view> values, std::size_t record_bytes);

}  // namespace prom
