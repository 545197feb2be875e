// What a scalar's text means: the tag a plain scalar resolves to (YAML 1.1 forms for integers,
// floats, booleans, null and timestamps) and its value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace yaml {

inline constexpr std::string_view kStrTag = "!!str";
inline constexpr std::string_view kIntTag = "!!int";
inline constexpr std::string_view kFloatTag = "!!float";
inline constexpr std::string_view kBoolTag = "!!bool";
inline constexpr std::string_view kNullTag = "!!null";
inline constexpr std::string_view kTimestampTag = "!!timestamp";
inline constexpr std::string_view kBinaryTag = "!!binary";
inline constexpr std::string_view kMergeTag = "!!merge";
inline constexpr std::string_view kMapTag = "!!map";
inline constexpr std::string_view kSeqTag = "!!seq";

struct Scalar {
  enum class Type : std::uint8_t { kNull, kBool, kInt, kUint, kFloat, kTimestamp, kText };
  std::string tag;  // short form
  Type type = Type::kText;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;  // an integer above the int64 range
  double number = 0;
};

// Resolves text under tag (short form; empty for a plain scalar without a tag). A tag the
// resolver does not know leaves the value as text under that tag. An explicit standard tag that
// the text cannot satisfy is an error: "cannot decode !!str `abc` as a !!int".
[[nodiscard]] base::Result<Scalar> Resolve(std::string_view tag, std::string_view text);

}  // namespace yaml
