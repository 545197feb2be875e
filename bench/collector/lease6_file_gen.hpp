// A deterministic generator of DHCPv6 lease files in the layout dhcpd 4.4 (dhcpd -6) writes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace collector::bench {

struct GeneratedFile6 {
  std::uint64_t ia_blocks = 0;  // ia-na, ia-ta and ia-pd blocks written
  std::uint64_t bytes = 0;
  // Distinct bindings (addresses, temporary addresses, prefixes) per IA type: na, ta, pd.
  std::array<std::uint64_t, 3> bindings{};
};

// Writes `ia_blocks` IA blocks to path, one binding each: about nine in ten new bindings (seven in ten
// addresses, one temporary address, two delegated prefixes; mostly active, some released, expired or
// declined), the rest later entries for bindings already written (renewals, releases, expiries),
// appended at the end as the server does between rewrites. Keys are IAID (little-endian) and DUID
// (DUID-LL or DUID-LLT) with octal escapes; a second server-duid line stands in the middle, as after a
// rewrite.
GeneratedFile6 GenerateLease6File(const std::string& path, std::uint64_t ia_blocks, std::uint64_t seed = 1);

}  // namespace collector::bench
