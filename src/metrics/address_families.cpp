/*
 * Builds the descriptors of the per-address gauges and emits their samples for one scrape. The
 * constructor creates every descriptor with its label names. Describe announces all of them. Emit
 * walks the lease summary's address counts, the pool table with its failover views, the lease
 * file's facts and the dhcpd.conf status. EmitV6Pools adds the figures of IPv6 and prefix pools
 * from a separate summary indexed like the pool table. Every Emit call passes its label values in
 * the order the constructor gave the label names.
 */
#include "metrics/address_families.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collector/failover.hpp"
#include "collector/pool_shares.hpp"
#include "metrics/label_text.hpp"

namespace metrics {
namespace {

// Every family in this file is a gauge.
constexpr auto kGauge = prom::ValueType::kGauge;

// All families share the dhcpd_leases namespace with no subsystem. The label list defaults to
// empty for the families that carry a single unlabelled value.
prom::DescPtr Gauge(std::string_view name, std::string help, std::vector<std::string> labels = {}) {
  return prom::NewDesc(prom::BuildFQName("dhcpd_leases", "", name), std::move(help), std::move(labels));
}

// Puts the separator only between items, so {"a", "b"} with "," gives "a,b", one item comes back
// unchanged, and an empty list gives "".
std::string Join(const std::vector<std::string>& texts, std::string_view between) {
  std::string out;
  for (const std::string& t : texts) {
    if (!out.empty()) out += between;
    out += t;
  }
  return out;
}

}  // namespace

// The label names listed here fix the order of the values each sink.Emit call below must pass, for
// example pool, shared_network, state for pool_addresses.
AddressFamilies::AddressFamilies()
    : addresses_(Gauge("addresses",
                       "Distinct IPv4 addresses in dhcpd.leases by the state of their last complete lease block; an "
                       "active lease whose end has passed counts as expired until dhcpd frees it.",
                       {"state"})),
      pool_info_(Gauge("pool_info",
                       "Address pools being counted, always 1; source says where the pool was defined (config, "
                       "option or dhcpd_conf), type what it hands out (ipv4; for DHCPv6 na, ta or pd), "
                       "failover_peer the failover peer it is served with, permits its permit lines.",
                       {"pool", "shared_network", "subnet", "ranges", "source", "type", "failover_peer", "permits"})),
      pool_size_(Gauge("pool_size_addresses",
                       "Addresses in the pool's ranges; an address that an earlier pool also holds counts there only. "
                       "Exact up to 2^53; an IPv6 range may hold far more.",
                       {"pool", "shared_network"})),
      pool_addresses_(Gauge("pool_addresses",
                            "Addresses of the pool by state; untouched: never seen in the lease file (dhcpd6.leases "
                            "for an IPv6 pool). The states add up to the pool size.",
                            {"pool", "shared_network", "state"})),
      pool_used_ratio_(Gauge("pool_used_ratio",
                             "Share of the pool in use (active, bootp and reserved addresses), from 0 to 1; 0 for an "
                             "empty pool.",
                             {"pool", "shared_network"})),
      pool_free_(Gauge("pool_free_addresses",
                       "Addresses of the pool this server may hand out to a new client now, by dhcpd's rules: "
                       "neither used nor abandoned; with failover only this server's share (the primary's free, "
                       "the secondary's backup addresses), both in partner-down once the MCLT has passed, none "
                       "while it is not responding, and none that wait for the peer.",
                       {"pool", "shared_network"})),
      pool_peer_free_(Gauge("pool_peer_free_addresses",
                            "Addresses of a failover pool that its failover peer may hand out (its share as this "
                            "server's lease file shows it); 0 once this server has taken it over in partner-down.",
                            {"pool", "shared_network"})),
      outside_pools_(Gauge("addresses_outside_pools",
                           "Addresses in dhcpd.leases that lie in no pool being counted, by state.", {"state"})),
      pd_pool_size_(Gauge("pd_pool_size_prefixes",
                          "Prefixes the pool's prefix6 ranges delegate, both ends included; a prefix that an earlier "
                          "pool also holds counts there only.",
                          {"pool", "shared_network"})),
      pd_pool_prefixes_(Gauge("pd_pool_prefixes",
                              "Delegable prefixes of the pool by the state of their last complete entry in "
                              "dhcpd6.leases; untouched: never seen there. The states add up to the pool's size.",
                              {"pool", "shared_network", "state"})),
      file_size_(Gauge("file_size_bytes", "Size of dhcpd.leases in bytes at the last read.")),
      skipped_blocks_(Gauge("skipped_blocks",
                            "Lease blocks that give no address a state: unterminated (still being written, or cut "
                            "off), bad_address (no IPv4 address), bad_state (an unknown binding state).",
                            {"reason"})),
      server_info_(
          Gauge("server_info", "The dhcpd version named in dhcpd.leases' header line, always 1.", {"version"})),
      failover_state_(Gauge("failover_state",
                            "Failover state of each peer as dhcpd.leases last recorded it, for this server (side "
                            "my) and its partner, always 1; normal when both servers are up and talking.",
                            {"peer", "side", "state"})),
      failover_since_(Gauge("failover_state_change_timestamp_seconds",
                            "When the recorded failover state began, Unix seconds.", {"peer", "side"})),
      failover_role_(Gauge("failover_role",
                           "This server's side of each failover peer, always 1: from dhcpd.conf's peer declaration, "
                           "else from the lease file (a secondary records the MCLT there).",
                           {"peer", "role"})),
      fixed_addresses_(Gauge("fixed_addresses",
                             "Distinct fixed addresses of dhcpd.conf's host declarations that lie in each subnet it "
                             "declares (hosts named by a DNS name are not counted).",
                             {"subnet", "shared_network"})),
      config_load_success_(Gauge("pool_config_last_load_success",
                                 "Whether the last read of dhcpd.conf and its includes succeeded (1) or failed (0); "
                                 "after a failure the pools of the last good read stay in use.")),
      config_load_time_(Gauge("pool_config_last_load_timestamp_seconds",
                              "When dhcpd.conf was last read successfully, Unix seconds; 0 before the first.")),
      clients_truncated_(Gauge("active_clients_truncated",
                               "1 when a per-client family (IPv4 clients or DHCPv6 bindings) is left out because it "
                               "would hold more series than activeClients.limit allows, else 0.")) {}

// Announces all twenty descriptors, including those Emit leaves out for a given scrape (the pool,
// IPv6, server version and dhcpd.conf families).
void AddressFamilies::Describe(prom::DescSink& sink) const {
  for (const prom::DescPtr* d :
       {&addresses_,     &pool_info_,           &pool_size_,        &pool_addresses_,  &pool_used_ratio_,
        &pool_free_,     &pool_peer_free_,      &outside_pools_,    &pd_pool_size_,    &pd_pool_prefixes_,
        &file_size_,     &skipped_blocks_,      &server_info_,      &failover_state_,  &failover_since_,
        &failover_role_, &config_load_success_, &config_load_time_, &fixed_addresses_, &clients_truncated_}) {
    // Every descriptor must be announced here, or a sample emitted for it would have no matching
    // description.
    sink.Describe(*d);
  }
}

void AddressFamilies::Emit(prom::MetricSink& sink, const collector::LeaseSummary& summary, const PoolSources& sources,
                           collector::Instant now) const {
  using collector::AddressState;
  const collector::AddressSummary& a = summary.addresses;
  // One sample for each address state, zero counts included, so each state's series is present on
  // every scrape.
  for (std::size_t s = 0; s < collector::kAddressStateCount; ++s) {
    const std::string_view state = collector::StateName(static_cast<AddressState>(s));
    sink.Emit(*addresses_, kGauge, static_cast<double>(a.addresses.by_state[s]), {state});
  }

  const collector::LeaseFileFacts& f = summary.file;
  // The summary must carry a pool table: it is dereferenced without a check.
  const collector::PoolTable& table = *a.pool_table;
  // The failover views are computed once, against the same now. They are reused for every pool's
  // shares and for the role samples further down.
  const std::vector<collector::FailoverView> peers = collector::ViewFailover(table.failover_peers(), f.failover, now);
  const std::vector<collector::Pool>& pools = table.pools();
  for (std::size_t i = 0; i < pools.size(); ++i) {
    const collector::Pool& p = pools[i];
    // A pool is treated as IPv4 only when a usage entry exists at its index. a.pools is indexed
    // like table.pools(), so pools past the end of a.pools get only their pool_info sample.
    const bool v4 = p.type == collector::PoolType::kV4 && i < a.pools.size();
    const collector::PoolFailover failover =
        v4 ? collector::FailoverOf(p, a.pools[i], peers) : collector::PoolFailover{};
    const LabelText name(p.name);
    const LabelText network(p.shared_network);
    const std::string ranges = Join(p.range_texts, ",");
    const LabelText ranges_label(ranges);
    const LabelText subnet(p.subnet);
    // For a pool from dhcpd.conf, the peer label is its declared failover peer. For other pools it
    // is the peer FailoverOf found, else empty.
    const LabelText peer(p.source == collector::PoolSource::kDhcpdConf ? std::string_view(p.failover_peer)
                         : failover.peer != nullptr                    ? std::string_view(failover.peer->name)
                                                                       : std::string_view());
    // Permit lines are joined with "; " into one label value. A pool without permits gets an empty
    // value.
    const std::string permits = Join(p.permits, "; ");
    const LabelText permits_label(permits);
    sink.Emit(*pool_info_, kGauge, 1,
              {name.view(), network.view(), subnet.view(), ranges_label.view(), collector::SourceName(p.source),
               collector::PoolTypeName(p.type), peer.view(), permits_label.view()});
    if (!v4) continue;  // an IPv6 pool: counted from the DHCPv6 bindings
    const collector::PoolUsage& u = a.pools[i];
    sink.Emit(*pool_size_, kGauge, static_cast<double>(u.size), {name.view(), network.view()});
    for (std::size_t s = 0; s < collector::kAddressStateCount; ++s) {
      const std::string_view state = collector::StateName(static_cast<AddressState>(s));
      sink.Emit(*pool_addresses_, kGauge, static_cast<double>(u.by_state.by_state[s]),
                {name.view(), network.view(), state});
    }
    // Untouched is a state of its own, on top of the named states, so the named states plus
    // untouched add up to the pool_size sample above.
    sink.Emit(*pool_addresses_, kGauge, static_cast<double>(u.untouched), {name.view(), network.view(), "untouched"});
    sink.Emit(*pool_used_ratio_, kGauge, u.used_ratio(), {name.view(), network.view()});
    // The free count depends on the failover split. The peer's share is optional, and its series
    // appears only for pools where SharesOf gives one.
    const collector::PoolShares shares = collector::SharesOf(u, failover);
    sink.Emit(*pool_free_, kGauge, static_cast<double>(shares.free), {name.view(), network.view()});
    if (shares.peer_free) {
      sink.Emit(*pool_peer_free_, kGauge, static_cast<double>(*shares.peer_free), {name.view(), network.view()});
    }
  }
  // Addresses outside the pools are reported only when the table has an IPv4 pool to be outside
  // of.
  if (table.has_v4()) {
    for (std::size_t s = 0; s < collector::kAddressStateCount; ++s) {
      const std::string_view state = collector::StateName(static_cast<AddressState>(s));
      sink.Emit(*outside_pools_, kGauge, static_cast<double>(a.outside_pools.by_state[s]), {state});
    }
  }

  sink.Emit(*file_size_, kGauge, static_cast<double>(f.size_bytes));
  // All three skip reasons are emitted on every scrape, even at zero.
  sink.Emit(*skipped_blocks_, kGauge, static_cast<double>(f.skipped.unterminated), {"unterminated"});
  sink.Emit(*skipped_blocks_, kGauge, static_cast<double>(f.skipped.bad_address), {"bad_address"});
  sink.Emit(*skipped_blocks_, kGauge, static_cast<double>(f.skipped.bad_state), {"bad_state"});
  // server_info appears only when the lease file's header named a version.
  if (!f.server_version.empty()) {
    const LabelText version(f.server_version);
    sink.Emit(*server_info_, kGauge, 1, {version.view()});
  }
  for (const collector::FailoverPeer& peer : f.failover) {
    const LabelText name(peer.name);
    // Each recorded peer gives up to two sides. A side absent from the file emits nothing, and its
    // start time is emitted only when it was recorded.
    for (const auto& [side, value] : {std::pair{"my", &peer.my}, std::pair{"partner", &peer.partner}}) {
      if (!value->has_value()) continue;
      const collector::FailoverSide& s = **value;
      const LabelText state(s.state);
      sink.Emit(*failover_state_, kGauge, 1, {name.view(), side, state.view()});
      if (s.since != collector::Instant::Unset()) {
        sink.Emit(*failover_since_, kGauge, static_cast<double>(s.since.UnixSeconds()), {name.view(), side});
      }
    }
  }
  // One role sample per failover view, whether the role came from dhcpd.conf or from the lease
  // file.
  for (const collector::FailoverView& v : peers) {
    const LabelText name(v.name);
    sink.Emit(*failover_role_, kGauge, 1, {name.view(), collector::RoleName(v.role)});
  }

  const DhcpdConfigStatus& dhcpd_config = sources.dhcpd_config_status();
  // The dhcpd.conf gauges and the fixed-address counts appear only when a dhcpd.conf is
  // configured. A failed load sets success to 0 but keeps the time of the last good read. Before
  // any success the time is 0.
  if (dhcpd_config.configured) {
    sink.Emit(*config_load_success_, kGauge, dhcpd_config.last_load_ok ? 1 : 0);
    const bool ever = dhcpd_config.last_success != collector::Instant::Unset();
    sink.Emit(*config_load_time_, kGauge, ever ? static_cast<double>(dhcpd_config.last_success.UnixSeconds()) : 0);
    for (const dhcpconf::SubnetFixedAddresses& s : sources.fixed_addresses()) {
      const LabelText network(s.shared_network);
      sink.Emit(*fixed_addresses_, kGauge, static_cast<double>(s.count), {s.subnet, network.view()});
    }
  }
}

// The loop is bounded by both lists, so a short v6 summary leaves later pools without samples.
// IPv4 pools are skipped. NA and TA pools fill the address families, and PD pools fill the prefix
// families.
void AddressFamilies::EmitV6Pools(prom::MetricSink& sink, const collector::PoolTable& pools,
                                  const collector::V6PoolSummary& v6) const {
  using collector::AddressState;
  for (std::size_t i = 0; i < pools.pools().size() && i < v6.pools.size(); ++i) {
    const collector::Pool& p = pools.pools()[i];
    if (p.type == collector::PoolType::kV4) continue;
    const LabelText name(p.name);
    const LabelText network(p.shared_network);
    const collector::V6PoolUsage& u = v6.pools[i];
    if (p.type != collector::PoolType::kPd) {
      sink.Emit(*pool_size_, kGauge, u.size, {name.view(), network.view()});
      for (std::size_t s = 0; s < collector::kAddressStateCount; ++s) {
        const std::string_view state = collector::StateName(static_cast<AddressState>(s));
        sink.Emit(*pool_addresses_, kGauge, static_cast<double>(u.by_state.by_state[s]),
                  {name.view(), network.view(), state});
      }
      // Untouched is derived from the summary's usage figures, as in the IPv4 path.
      sink.Emit(*pool_addresses_, kGauge, u.untouched(), {name.view(), network.view(), "untouched"});
      sink.Emit(*pool_used_ratio_, kGauge, u.used_ratio(), {name.view(), network.view()});
      // No failover split is applied here, and no peer share is emitted for IPv6 pools.
      sink.Emit(*pool_free_, kGauge, u.free(), {name.view(), network.view()});
    } else {
      sink.Emit(*pd_pool_size_, kGauge, u.size, {name.view(), network.view()});
      for (std::size_t s = 0; s < collector::kAddressStateCount; ++s) {
        const std::string_view state = collector::StateName(static_cast<AddressState>(s));
        sink.Emit(*pd_pool_prefixes_, kGauge, static_cast<double>(u.by_state.by_state[s]),
                  {name.view(), network.view(), state});
      }
      // Prefix pools get no used ratio and no free count, only size and counts by state.
      sink.Emit(*pd_pool_prefixes_, kGauge, u.untouched(), {name.view(), network.view(), "untouched"});
    }
  }
}

// One unlabelled sample: 1 when the per-client family was left out, else 0.
void AddressFamilies::EmitTruncated(prom::MetricSink& sink, bool truncated) const {
  sink.Emit(*clients_truncated_, kGauge, truncated ? 1 : 0);
}

}  // namespace metrics
