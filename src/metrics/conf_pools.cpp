/*
 * Converts the pools parsed from dhcpd.conf into collector pools. Each range is kept as its text
 * for the ranges label and also as numbers of the kind its pool type needs. The labels are then
 * attached with the source dhcpd_conf. ConfPools keeps the input order, so the output indexes
 * match the parsed list.
 */
#include "metrics/conf_pools.hpp"

#include <cstdint>
#include <utility>

namespace metrics {
namespace {

// Maps each parsed type to the collector type of the same kind. A value outside the four cases
// falls back to IPv4.
collector::PoolType TypeOf(dhcpconf::PoolType type) noexcept {
  switch (type) {
    case dhcpconf::PoolType::kV4: return collector::PoolType::kV4;
    case dhcpconf::PoolType::kNa: return collector::PoolType::kNa;
    case dhcpconf::PoolType::kTa: return collector::PoolType::kTa;
    case dhcpconf::PoolType::kPd: return collector::PoolType::kPd;
  }
  return collector::PoolType::kV4;
}

collector::Pool ConfPool(const dhcpconf::Pool& p) {
  collector::Pool pool;
  pool.type = TypeOf(p.type);
  pool.range_texts.reserve(p.ranges.size());
  for (const dhcpconf::Range& r : p.ranges) {
    pool.range_texts.push_back(dhcpconf::RangeText(r));
    // Both ends are converted for every range. Only the IPv6 and prefix branches below use them.
    const collector::V6Number low = collector::V6NumberOf(r.low.bytes);
    const collector::V6Number high = collector::V6NumberOf(r.high.bytes);
    switch (pool.type) {
      case collector::PoolType::kV4: pool.ranges.push_back({r.low.V4(), r.high.V4()}); break;
      case collector::PoolType::kNa:
      case collector::PoolType::kTa: pool.v6_ranges.push_back({low, high}); break;
      case collector::PoolType::kPd:
        // A prefix range becomes the set of delegated prefixes of delegated_length bits that lie
        // between its two ends.
        pool.prefixes.push_back(collector::PrefixesBetween(low, high, static_cast<std::uint8_t>(r.delegated_length)));
        break;
    }
  }
  collector::PoolDefinition labels;
  labels.name = p.name;
  labels.shared_network = p.shared_network;
  labels.subnet = p.subnet;
  labels.source = collector::PoolSource::kDhcpdConf;
  labels.failover_peer = p.failover_peer;
  labels.permits = p.permits;
  // The name, network, subnet, peer and permits are copied from the parsed pool unchanged.
  return collector::WithLabels(std::move(pool), labels);
}

}  // namespace

std::vector<collector::Pool> ConfPools(const std::vector<dhcpconf::Pool>& pools) {
  std::vector<collector::Pool> out;
  out.reserve(pools.size());
  for (const dhcpconf::Pool& p : pools) out.push_back(ConfPool(p));
  return out;
}

}  // namespace metrics
