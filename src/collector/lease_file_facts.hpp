// What a read of the lease file keeps besides its records and the per-address table: the file's
// size, the server's version, the failover peers' states and the blocks the per-address rule
// skipped.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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
  // "mclt N;": the maximum client lead time in seconds, which only a secondary writes (it learns it
  // from its primary).
  std::optional<std::int64_t> mclt;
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

// A peer's later block replaces the one before it, which keeps its place; a new peer goes last.
inline void NoteFailoverPeer(std::vector<FailoverPeer>& peers, FailoverPeer peer) {
  const auto it = std::find_if(peers.begin(), peers.end(), [&](const FailoverPeer& p) { return p.name == peer.name; });
  if (it != peers.end()) {
    *it = std::move(peer);
  } else {
    peers.push_back(std::move(peer));
  }
}

// Adds to `into` the facts of lines that follow those it was read from: what one read of both
// would have found. The size is left as it is.
inline void AppendFacts(LeaseFileFacts& into, const LeaseFileFacts& later) {
  if (into.server_version.empty()) into.server_version = later.server_version;
  for (const FailoverPeer& peer : later.failover) NoteFailoverPeer(into.failover, peer);
  into.skipped.unterminated += later.skipped.unterminated;
  into.skipped.bad_address += later.skipped.bad_address;
  into.skipped.bad_state += later.skipped.bad_state;
}

}  // namespace collector
