/*
 * Renders a range as text and a pool type as its short lower-case name.
 */
#include "dhcpconf/pools.hpp"

namespace dhcpconf {

std::string RangeText(const Range& range) {
  // A non-negative prefix_length marks a PREFIX/LEN range, which prints as one block: first
  // "2001:db8::" with length 64 gives "2001:db8::/64".
  if (range.prefix_length >= 0) return range.first + '/' + std::to_string(range.prefix_length);
  std::string text = range.first + '-' + range.last;
  if (range.kind == RangeKind::kV6Prefix) text += " /" + std::to_string(range.delegated_length);
  return text;
}

std::string_view PoolTypeName(PoolType type) noexcept {
  switch (type) {
    case PoolType::kV4: return "ipv4";
    case PoolType::kNa: return "na";
    case PoolType::kTa: return "ta";
    case PoolType::kPd: return "pd";
  }
  return "ipv4";
}

}  // namespace dhcpconf
