/*
 * Decides whether an IPv4 pool is served with failover and with which known peer, then splits the
 * pool's usage into what this server may hand out and what its peer may, by the peer's role and
 * service state.
 */
#include "collector/pool_shares.hpp"

#include <algorithm>

namespace collector {

PoolFailover FailoverOf(const Pool& pool, const PoolUsage& usage, std::span<const FailoverView> peers) {
  if (pool.type != PoolType::kV4) return {};
  if (pool.source == PoolSource::kDhcpdConf) {
    if (pool.failover_peer.empty()) return {};
    const auto it =
        std::find_if(peers.begin(), peers.end(), [&](const FailoverView& v) { return v.name == pool.failover_peer; });
    return {true, it == peers.end() ? nullptr : &*it};
  }
  // A pool not from dhcpd.conf names no peer, so failover is inferred from backup addresses; with
  // exactly one known peer that peer is used, otherwise the role stays unknown.
  if (usage.backup() == 0) return {};
  return {true, peers.size() == 1 ? &peers.front() : nullptr};
}

PoolShares SharesOf(const PoolUsage& usage, const PoolFailover& failover) noexcept {
  if (!failover.failover) return {usage.free(), std::nullopt};
  const std::int64_t primary = usage.by_state[AddressState::kFree] + usage.untouched;
  const std::int64_t secondary = usage.backup();
  const FailoverView* v = failover.peer;
  // A null peer counts as primary, so an unknown role gives this server the free share and the
  // peer the backup one.
  const bool is_primary = v == nullptr || v->role == FailoverRole::kPrimary;
  const std::int64_t mine = is_primary ? primary : secondary;
  const std::int64_t theirs = is_primary ? secondary : primary;
  if (v == nullptr) return {mine, theirs};
  switch (v->service) {
    case FailoverService::kNotResponding: return {0, theirs};
    case FailoverService::kPartnerDown:
      // Partner-down merges both shares only when the view says the peer's share may be taken;
      // until then the split stays as in normal service.
      if (v->takes_peer_share) return {mine + theirs, 0};
      return {mine, theirs};
    case FailoverService::kCooperating:
    case FailoverService::kNotCooperating: break;
  }
  return {mine, theirs};
}

}  // namespace collector
