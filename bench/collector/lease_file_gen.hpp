// A deterministic generator of lease files in the layout dhcpd 4.4 writes.
#pragma once

#include <cstdint>
#include <string>

namespace collector::bench {

struct GeneratedFile {
  std::uint64_t blocks = 0;
  std::uint64_t bytes = 0;
};

// Writes `blocks` lease blocks to path, their times around `now` (Unix seconds): nine in ten for
// fresh addresses, the rest renewals (and some releases) of addresses already written, appended at
// the end as the server does between rewrites. The mix of states is a busy server's: about half
// of the blocks are active and current at `now` (a few active ones have just ended, a few are
// BOOTP leases that never end), the rest free, backup, expired, released or abandoned.
GeneratedFile GenerateLeaseFile(const std::string& path, std::uint64_t blocks, std::int64_t now,
                                std::uint64_t seed = 1);

// The i-th address the generator hands out, as 10.a.b.c: 254 hosts per /24 network.
std::string GeneratedAddress(std::uint64_t i);

}  // namespace collector::bench
