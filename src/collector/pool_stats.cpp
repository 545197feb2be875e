// The per-subnet pool statistics, counted from a snapshot.
#include <array>
#include <unordered_map>

#include "collector/pool_stats.hpp"

namespace collector {
namespace {

struct Tally {
  std::int64_t used = 0;
  std::int64_t total = 0;
};

}  // namespace

void updatePoolStats(PoolStatsMap& stats, const LeaseSnapshot& snapshot, const SubnetTable& subnets, Instant now) {
  std::unordered_map<SubnetTable::KeyId, Tally> tally;
  // Addresses of one /24 network mostly follow each other; when they share a key, a small cache
  // by /24 network spares the table lookups.
  struct Slot {
    std::uint32_t net_plus_one = 0;
    Tally* tally = nullptr;
  };
  const bool per24 = subnets.SameKeyPer24();
  std::array<Slot, 1024> cache{};
  for (const Lease* lease : snapshot.Records()) {
    Tally* t = nullptr;
    if (const auto v4 = lease->IPv4()) {
      if (per24) {
        const std::uint32_t net = *v4 >> 8;
        Slot& slot = cache[(net ^ (net >> 10)) & (cache.size() - 1)];
        if (slot.net_plus_one != net + 1) {
          slot.net_plus_one = net + 1;
          slot.tally = &tally[subnets.LookupV4(*v4)];
        }
        t = slot.tally;
      } else {
        t = &tally[subnets.LookupV4(*v4)];
      }
    } else {
      // IPv6, IPv4-mapped, or no address at all.
      const LeaseText ip = lease->IP();
      t = &tally[subnets.LookupText(ip)];
    }
    ++t->total;
    if (!lease->ExpiredAt(now)) ++t->used;
  }
  for (const auto& [key, counts] : tally) {
    PoolStats& s = stats[subnets.KeyText(key)];
    s.UsageRatio = static_cast<double>(counts.used) / static_cast<double>(counts.total);
    s.AvailableAddresses = counts.total - counts.used;
    s.TotalAddresses = counts.total;
  }
}

}  // namespace collector
