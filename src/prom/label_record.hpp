// How a sample's label values are kept: repaired to valid UTF-8, then written into a label arena
// as one record (each value a varint length and its bytes) with the sort key taken on the way.
// Shared by the gather's intake and the families kept from gather to gather.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "prom/family.hpp"

namespace prom {

// The value itself when it is valid UTF-8; else its repair, held in scratch.
[[nodiscard]] std::string_view RepairedLabel(std::string_view v, std::string& scratch);

// Writes the values (record_bytes in all, VarintSize(size) + size each) as one record and returns
// a sample pointing at it, with its sort key; the value is left to the caller.
[[nodiscard]] Sample PackLabels(LabelArena& arena, std::span<const std::string_view> values,
                                std::size_t record_bytes);

}  // namespace prom
