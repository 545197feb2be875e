// Where the address pools come from, and the table the lease store counts them in: the
// configuration file's `pools:` list, the --dhcpd.subnets option and dhcpd's own dhcpd.conf, merged
// in that order, with the failover peers dhcpd.conf declares. dhcpd.conf is re-read when it or a
// file it includes changes, which is checked at scrape time; a read that fails keeps the pools, peers
// and fixed addresses of the last good one.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "collector/dhcpd_info.hpp"
#include "collector/instant.hpp"
#include "collector/pool_table.hpp"
#include "dhcpconf/file_stamp.hpp"
#include "dhcpconf/pools.hpp"

namespace metrics {

// What dhcpd.conf's last read gave the exporter.
struct DhcpdConfigStatus {
  bool configured = false;          // a dhcpd.conf is named
  bool last_load_ok = false;        // whether the last read succeeded
  collector::Instant last_success;  // when a read last succeeded; unset before the first
};

class PoolSources {
 public:
  // The option's pools; hands the store the merged table.
  void SetOptionPools(std::vector<collector::Pool> option, collector::DHCPDInfo& info);
  // The configuration file's pools (checked) and dhcpd.conf's path (empty: none), read now;
  // replaces what the file set before and hands the store the merged table.
  void SetFilePools(std::vector<collector::Pool> config, std::string dhcpd_config, collector::DHCPDInfo& info,
                    collector::Instant now);

  // At scrape time: reads dhcpd.conf again when it or an included file has changed since the last
  // read (one stat per file), and hands the store the new table when its pools changed.
  void Refresh(collector::DHCPDInfo& info, collector::Instant now);

  [[nodiscard]] const DhcpdConfigStatus& dhcpd_config_status() const noexcept { return status_; }
  // The fixed addresses of dhcpd.conf's hosts per subnet, of its last good read.
  [[nodiscard]] const std::vector<dhcpconf::SubnetFixedAddresses>& fixed_addresses() const noexcept {
    return fixed_addresses_;
  }

 private:
  // Reads dhcpd.conf; true when its pools were taken.
  bool LoadDhcpdConfig(collector::Instant now);
  void Install(collector::DHCPDInfo& info);

  std::vector<collector::Pool> config_;
  std::vector<collector::Pool> option_;
  std::vector<collector::Pool> dhcpd_conf_;  // of the last good read
  std::vector<collector::FailoverPeerConfig> dhcpd_conf_peers_;
  std::vector<dhcpconf::SubnetFixedAddresses> fixed_addresses_;
  std::string dhcpd_config_;
  std::vector<dhcpconf::FileStamp> watched_;  // what the last read looked at
  DhcpdConfigStatus status_;
  // Overlaps and left-out pools already logged, so that each is logged once.
  std::set<std::string> logged_;
};

}  // namespace metrics
