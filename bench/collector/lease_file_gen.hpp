// A deterministic generator of lease files in the layout dhcpd 4.4 writes.
#pragma once

#include <cstdint>
#include <string>

namespace collector::bench {

struct GeneratedFile {
  std::uint64_t blocks = 0;
  std::uint64_t bytes = 0;
};

// Writes `blocks` lease blocks to path: about nine in ten fresh addresses, the rest renewals of
// addresses already written, appended at the end as the server does between rewrites.
GeneratedFile GenerateLeaseFile(const std::string& path, std::uint64_t blocks, std::uint64_t seed = 1);

// The i-th address the generator hands out, as 10.a.b.c.
std::string GeneratedAddress(std::uint64_t i);

}  // namespace collector::bench
