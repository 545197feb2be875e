// Failover pairs as this server takes part in them: its side of each pair, and how dhcpd serves new
// clients in the state the lease file last recorded for it (dhcpd's server/failover.c): from this
// server's own share of each pool, from both shares once partner-down has lasted the maximum client
// lead time (MCLT), or not at all while the pair recovers or resolves conflicts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "collector/instant.hpp"
#include "collector/lease_file_facts.hpp"

namespace collector {

enum class FailoverRole : std::uint8_t { kPrimary, kSecondary };

// "primary", "secondary"
[[nodiscard]] std::string_view RoleName(FailoverRole role) noexcept;

// A `failover peer "NAME" { ... }` declaration of dhcpd.conf.
struct FailoverPeerConfig {
  std::string name;
  std::optional<FailoverRole> role;
  std::optional<std::int64_t> mclt;  // seconds; the primary's configuration names it
  friend bool operator==(const FailoverPeerConfig&, const FailoverPeerConfig&) = default;
};

// What dhcpd does for a new client in a recorded state.
enum class FailoverService : std::uint8_t {
  kCooperating,     // normal: from its own share
  kNotCooperating,  // communications-interrupted: from its own share, without rebalancing
  kPartnerDown,     // from its own share, and from the peer's once the safe period has passed
  kNotResponding,   // recovering, resolving conflicts, shut down, paused, or told so by the peer: nothing
};

// One failover peer as this server sees it at one instant.
struct FailoverView {
  std::string name;
  FailoverRole role = FailoverRole::kPrimary;
  bool role_from_config = false;  // else from the lease file
  FailoverService service = FailoverService::kCooperating;
  // Partner-down began more than the MCLT ago: the peer's share is this server's to hand out too.
  bool takes_peer_share = false;
  friend bool operator==(const FailoverView&, const FailoverView&) = default;
};

// The service of a recorded state block; a peer without one (dhcpd has not written it yet) counts
// as cooperating.
[[nodiscard]] FailoverService ServiceOf(const FailoverPeer* recorded) noexcept;

// Every peer that dhcpd.conf declares, in its order, then every other peer the lease file records,
// in the file's order. The role is the declaration's, else the lease file's (only a secondary writes
// "mclt N;" in its state block); a declared peer without a role and without a state block is left
// out. The MCLT is the state block's (a secondary's, as its primary told it), else the declaration's;
// without one the peer's share never counts as taken over.
[[nodiscard]] std::vector<FailoverView> ViewFailover(std::span<const FailoverPeerConfig> declared,
                                                     std::span<const FailoverPeer> recorded, Instant now);

}  // namespace collector
