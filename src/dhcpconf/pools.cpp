#include "dhcpconf/pools.hpp"

namespace dhcpconf {

std::string RangeText(const Range& range) {
  if (range.prefix_length >= 0) return range.first + '/' + std::to_string(range.prefix_length);
  std::string text = range.first + '-' + range.last;
  if (range.kind == RangeKind::kV6Prefix) text += " /" + std::to_string(range.delegated_length);
  return text;
}

}  // namespace dhcpconf
