/*
 * Keeps the address pools from three sources (the configuration file, the option and the parsed
 * dhcpd.conf) and rebuilds one collector::PoolTable from all of them whenever any source changes,
 * handing it to the store through DHCPDInfo::SetPools. SetFilePools resets everything learned from
 * dhcpd.conf and reads it again. Refresh re-reads it only when a file it looked at has changed. A
 * failed read leaves the dhcpd.conf pools, peers and fixed addresses as they were. Install logs
 * each left-out pool and each overlap only once for the life of the object.
 */
#include "metrics/pool_sources.hpp"

#include <fmt/format.h>

#include "base/quote.hpp"
#include "dhcpconf/read.hpp"
#include "logger/logger.hpp"
#include "metrics/conf_pools.hpp"

namespace metrics {
namespace {

// Maps each declared peer to the collector's form, keeping its name and mclt; a role that is
// neither primary nor secondary leaves role as nullopt.
std::vector<collector::FailoverPeerConfig> ConfPeers(const std::vector<dhcpconf::FailoverPeerDecl>& declared) {
  std::vector<collector::FailoverPeerConfig> out;
  for (const dhcpconf::FailoverPeerDecl& d : declared) {
    collector::FailoverPeerConfig c{d.name, std::nullopt, d.mclt};
    if (d.role == dhcpconf::FailoverPeerDecl::Role::kPrimary) c.role = collector::FailoverRole::kPrimary;
    if (d.role == dhcpconf::FailoverPeerDecl::Role::kSecondary) c.role = collector::FailoverRole::kSecondary;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

void PoolSources::SetOptionPools(std::vector<collector::Pool> option, collector::DHCPDInfo& info) {
  option_ = std::move(option);
  Install(info);
}

void PoolSources::SetFilePools(std::vector<collector::Pool> config, std::string dhcpd_config,
                               collector::DHCPDInfo& info, collector::Instant now) {
  config_ = std::move(config);
  dhcpd_config_ = std::move(dhcpd_config);
  // Clearing before the read means that, if the newly named file fails to read, no pools, peers or
  // fixed addresses of an earlier path stay installed.
  dhcpd_conf_.clear();
  dhcpd_conf_peers_.clear();
  fixed_addresses_.clear();
  watched_.clear();
  status_ = DhcpdConfigStatus{};
  status_.configured = !dhcpd_config_.empty();
  if (status_.configured) LoadDhcpdConfig(now);
  Install(info);
}

void PoolSources::Refresh(collector::DHCPDInfo& info, collector::Instant now) {
  // Nothing is read when no dhcpd.conf is named or no watched file's stamp has moved, so a scrape
  // usually costs only the stat calls.
  if (!status_.configured || !dhcpconf::AnyChanged(watched_)) return;
  if (LoadDhcpdConfig(now)) Install(info);
}

bool PoolSources::LoadDhcpdConfig(collector::Instant now) {
  std::vector<dhcpconf::FileStamp> seen;
  auto snapshot = dhcpconf::Read(dhcpd_config_, {}, &seen);
  // The stamps are kept even when the read fails, so a failed file is retried only after it or an
  // include changes again.
  watched_ = std::move(seen);
  if (!snapshot) {
    // The error names the file, the line and dhcpd's keyword, never the file's content.
    logger::Errorf("读取 dhcpd 配置失败，保留上次的地址池: {}", snapshot.error().message);
    status_.last_load_ok = false;
    return false;
  }
  dhcpd_conf_ = ConfPools(snapshot->pools);
  dhcpd_conf_peers_ = ConfPeers(snapshot->failover_peers);
  fixed_addresses_ = std::move(snapshot->fixed_addresses);
  status_.last_load_ok = true;
  status_.last_success = now;
  logger::Infof("已从 {} 读取 {} 个地址池", dhcpd_config_, dhcpd_conf_.size());
  return true;
}

void PoolSources::Install(collector::DHCPDInfo& info) {
  std::vector<collector::Pool> all;
  all.reserve(config_.size() + option_.size() + dhcpd_conf_.size());
  // config_, option_, dhcpd_conf_ are appended in that order, which decides which pool counts as
  // "earlier" in the overlap warnings below.
  for (const auto* source : {&config_, &option_, &dhcpd_conf_}) all.insert(all.end(), source->begin(), source->end());
  collector::PoolTable table(std::move(all), dhcpd_conf_peers_);
  for (const base::Error& e : table.left_out()) {
    // logged_ is never cleared, so a message seen once stays silent even if the problem goes away
    // and comes back.
    if (logged_.insert(e.message).second) logger::Warnf("地址池被忽略: {}", e.message);
  }
  for (const collector::PoolOverlap& o : table.overlaps()) {
    const std::string text =
        fmt::format("pool {} and pool {} share {} (and maybe more); those count in {}", base::Quote(o.earlier),
                    base::Quote(o.later), o.addresses, base::Quote(o.earlier));
    if (logged_.insert(text).second) logger::Warnf("地址池重叠: {}", text);
  }
  info.SetPools(std::move(table));
}

}  // namespace metrics
