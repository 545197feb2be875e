// What a read of the lease file keeps besides its records and the per-address table: the file's
// size, the server's version, the failover peers' states and the blocks the per-address rule
// skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "collector/instant.hpp"

namespace collector {

// Blocks that give no address a state.
struct SkippedBlocks {
  std::int64_t unterminated = 0;  // no closing line: still open at the end, or cut off by the next header
  std::int64_t bad_address = 0;   // the header's address is no IPv4 address
  std::int64_t bad_state = 0;     // a binding state that is none of the nine, or written without its ';'
  friend bool operator==(const SkippedBlocks&, const SkippedBlocks&) = default;
};

// One side of a failover peer's recorded state: "my state S at DATE;" or "partner state S at DATE;"
// (also written "peer state").
struct FailoverSide {
  std::string state;  // as written: normal, communications-interrupted, partner-down, ...
  Instant since;      // unset when the date does not read
  friend bool operator==(const FailoverSide&, const FailoverSide&) = default;
};

// The last complete `failover peer "NAME" state { ... }` block of one peer.
struct FailoverPeer {
  std::string name;
  std::optional<FailoverSide> my;
  std::optional<FailoverSide> partner;
  friend bool operator==(const FailoverPeer&, const FailoverPeer&) = default;
};

struct LeaseFileFacts {
  std::int64_t size_bytes = 0;  // from the status query of the last read
  // From "# This lease file was written by isc-dhcp-VERSION": VERSION; empty without that line.
  std::string server_version;
  std::vector<FailoverPeer> failover;  // in the order the peers first appear
  SkippedBlocks skipped;
  friend bool operator==(const LeaseFileFacts&, const LeaseFileFacts&) = default;
};

}  // namespace collector
