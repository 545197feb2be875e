// The per-subnet pool statistics that every read refreshes.
#include <array>
#include <unordered_map>

#include "collector/dhcpd_info.hpp"

namespace collector {
namespace {

struct Tally {
  std::int64_t used = 0;
  std::int64_t total = 0;
};

}  // namespace

void DHCPDInfo::FlushPoolStats() const {
  if (pool_stats_due_) updatePoolStats(*pool_stats_due_);
}

void DHCPDInfo::updatePoolStats(Instant now) const {
  pool_stats_due_.reset();
  std::unordered_map<SubnetTable::KeyId, Tally> tally;
  // Addresses of one /24 network mostly follow each other; when they share a key, a small cache
  // by /24 network spares the table lookups.
  struct Slot {
    std::uint32_t net_plus_one = 0;
    Tally* tally = nullptr;
  };
  const bool per24 = subnets_.SameKeyPer24();
  std::array<Slot, 1024> cache{};
  for (const Lease* lease : leases_->leases) {
    Tally* t = nullptr;
    if (const auto v4 = lease->IPv4()) {
      if (per24) {
        const std::uint32_t net = *v4 >> 8;
        Slot& slot = cache[(net ^ (net >> 10)) & (cache.size() - 1)];
        if (slot.net_plus_one != net + 1) {
          slot.net_plus_one = net + 1;
          slot.tally = &tally[subnets_.LookupV4(*v4)];
        }
        t = slot.tally;
      } else {
        t = &tally[subnets_.LookupV4(*v4)];
      }
    } else {
      // IPv6, IPv4-mapped, or no address at all.
      const LeaseText ip = lease->IP();
      t = &tally[subnets_.LookupText(ip)];
    }
    ++t->total;
    if (!lease->ExpiredAt(now)) ++t->used;
  }
  for (const auto& [key, counts] : tally) {
    PoolStats& s = pool_stats_[subnets_.KeyText(key)];
    s.UsageRatio = static_cast<double>(counts.used) / static_cast<double>(counts.total);
    s.AvailableAddresses = counts.total - counts.used;
    s.TotalAddresses = counts.total;
  }
}

}  // namespace collector
