// The per-address families: distinct addresses by state, the pools and their usage (what this
// server and its failover peer may hand out), the lease file's facts (size, skipped blocks, server
// version, failover states and this server's role), whether dhcpd.conf loaded and its hosts' fixed
// addresses, and whether the per-client family was left out. All from the summary of the scrape's
// one read. The IPv6 pools' addresses and delegated prefixes come from the DHCPv6 bindings, in the
// same pool families (and two of delegated prefixes).
#pragma once

#include "collector/dhcpd_info.hpp"
#include "collector/v6_pool_summary.hpp"
#include "metrics/pool_sources.hpp"
#include "prom/collector.hpp"
#include "prom/desc.hpp"

namespace metrics {

class AddressFamilies {
 public:
  AddressFamilies();

  void Describe(prom::DescSink& sink) const;
  // The pool families only when there are pools; the dhcpd.conf gauges only when one is named. The
  // failover figures are taken against now.
  void Emit(prom::MetricSink& sink, const collector::LeaseSummary& summary, const PoolSources& sources,
            collector::Instant now) const;
  // The IPv6 address figures of each pool with IPv6 ranges, and the delegated-prefix figures of
  // each pool with prefixes. v6 is indexed as pools.pools().
  void EmitV6Pools(prom::MetricSink& sink, const collector::PoolTable& pools, const collector::V6PoolSummary& v6) const;
  // 1 when the per-client family was left out for its limit.
  void EmitTruncated(prom::MetricSink& sink, bool truncated) const;

 private:
  prom::DescPtr addresses_;
  prom::DescPtr pool_info_;
  prom::DescPtr pool_size_;
  prom::DescPtr pool_addresses_;
  prom::DescPtr pool_used_ratio_;
  prom::DescPtr pool_free_;
  prom::DescPtr pool_peer_free_;
  prom::DescPtr outside_pools_;
  prom::DescPtr pd_pool_size_;
  prom::DescPtr pd_pool_prefixes_;
  prom::DescPtr file_size_;
  prom::DescPtr skipped_blocks_;
  prom::DescPtr server_info_;
  prom::DescPtr failover_state_;
  prom::DescPtr failover_since_;
  prom::DescPtr failover_role_;
  prom::DescPtr fixed_addresses_;
  prom::DescPtr config_load_success_;
  prom::DescPtr config_load_time_;
  prom::DescPtr clients_truncated_;
};

}  // namespace metrics
