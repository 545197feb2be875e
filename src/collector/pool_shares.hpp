// What an IPv4 pool's addresses mean for handing them out: what this server may hand out to a new
// client now, and for a failover pool what its peer may. dhcpd's rules (server/dhcp.c allocate_lease,
// server/failover.c lease_mine_to_reallocate, server/mdb.c lease_enqueue):
// - Without failover: every address that is neither in use (active, bootp, reserved) nor abandoned
//   nor backup; expired and released addresses go back to free at their end.
// - With failover, the primary hands out free addresses (and those never written: dhcpd makes them
//   free), the secondary backup ones. Expired, released and reset addresses wait for the peer to
//   acknowledge them, and dhcpd writes them free (or backup) when they may go again; abandoned and
//   reserved ones are no one's to hand out. In partner-down, once the MCLT has passed since it
//   began, both shares are this server's and the peer's is none. A server that is not responding
//   (recovering, resolving conflicts) hands out nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "collector/address_summary.hpp"
#include "collector/failover.hpp"
#include "collector/pool_table.hpp"

namespace collector {

struct PoolShares {
  std::int64_t free = 0;                  // what this server may hand out now
  std::optional<std::int64_t> peer_free;  // what its failover peer may; none without failover
  friend bool operator==(const PoolShares&, const PoolShares&) = default;
};

// Whether a pool is served with failover, and with which peer.
struct PoolFailover {
  bool failover = false;
  const FailoverView* peer = nullptr;  // null: failover with a peer whose role is not known
};

// A pool from dhcpd.conf is served with the peer it names (none: no failover). A pool from elsewhere
// is a failover pool when its addresses show a backup share; its peer is then the only one known.
[[nodiscard]] PoolFailover FailoverOf(const Pool& pool, const PoolUsage& usage, std::span<const FailoverView> peers);

// The shares of a pool's usage. A failover pool whose peer is not known counts as a cooperating
// primary's.
[[nodiscard]] PoolShares SharesOf(const PoolUsage& usage, const PoolFailover& failover) noexcept;

}  // namespace collector
