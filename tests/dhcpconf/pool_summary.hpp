// One line per pool, so that a test compares a whole read with a list of expected lines.
#pragma once

#include <string>
#include <vector>

#include "dhcpconf/pools.hpp"

namespace dhcpconf::testing {

// "NAME [SHARED_NETWORK] SUBNET: RANGE, RANGE" with each range as RangeText, marked "bootp ", "temporary " or
// "pd " by kind and flag.
inline std::string Summary(const Pool& p) {
  std::string s = p.name + " [" + p.shared_network + "] " + p.subnet + ":";
  for (std::size_t i = 0; i < p.ranges.size(); ++i) {
    const Range& r = p.ranges[i];
    s += i == 0 ? " " : ", ";
    if (r.dynamic_bootp) s += "bootp ";
    if (r.kind == RangeKind::kV6Temporary) s += "temporary ";
    if (r.kind == RangeKind::kV6Prefix) s += "pd ";
    s += RangeText(r);
  }
  return s;
}

inline std::vector<std::string> Summaries(const std::vector<Pool>& pools) {
  std::vector<std::string> out;
  for (const Pool& p : pools) out.push_back(Summary(p));
  return out;
}

}  // namespace dhcpconf::testing
