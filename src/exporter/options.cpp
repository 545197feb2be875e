#include "exporter/options.hpp"

#include <fmt/format.h>

#include "cli/app.hpp"

namespace exporter {

void DeclareOptions(cli::App& app, Options& options) {
  metrics::LeaseSourceOptions& l = options.lease_source;
  app.AddFlag("dhcpd.leases-file", "Path to dhcpd.leases file")
      .DefaultValue(metrics::kDefaultLeasesFile)
      .String(&l.leases_file);
  app.AddFlag("test-mode", "Create a test lease file for testing").Boolean(&l.test_mode);
  app.AddFlag("dhcpd.subnets", "DHCP 子网配置，格式：subnet1=start1-end1,subnet2=start2-end2").String(&l.subnets);

  FrontOptions& o = options.front;
  app.AddFlag("config", "Configuration file").ShortAlias('c').DefaultValue(kDefaultConfigFile).String(&o.config);
  app.AddFlag("web.listen-address", "Address to listen on for web interface and telemetry.")
      .DefaultValue(kDefaultListenAddress)
      .String(&o.listen_address);
  app.AddFlag("web.telemetry-path", "Path under which to expose metrics.")
      .DefaultValue(kDefaultTelemetryPath)
      .String(&o.telemetry_path);
  app.AddFlag("debug", "Enable debug mode").Boolean(&o.debug);
  app.HelpAlias('h');
  app.AddManSection(
      "POOLS",
      "Pool figures (dhcpd_leases_pool_*) need address pools. They come from three places, merged in this "
      "order: the pools: list of the configuration file (name, sharedNetwork, subnet, ranges written "
      "first-last or as a CIDR block, IPv4 or IPv6, temporary: true for DHCPv6 temporary addresses, and DHCPv6 "
      "delegated prefixes as \"PREFIX/LEN /DELEGATED\" or \"FIRST-LAST /DELEGATED\"); each subnet=start-end of "
      "--dhcpd.subnets, a pool named by its subnet (IPv4, or IPv6 addresses); and the dhcpd.conf named by "
      "dhcpdConfig: in the configuration file, with the files it includes.\n\n"
      "Pools are formed as dhcpd forms them: each pool block, and a subnet's direct ranges, makes a pool per type of "
      "what it hands out (IPv4 addresses; for dhcpd -6 addresses, temporary addresses and delegated prefixes), and a "
      "subnet's direct range dynamic-bootp ranges make a pool of their own. dhcpd_leases_pool_info shows each "
      "pool's type, failover peer and permit lines. A DHCPv6 binding counts only in a pool of its own type.\n\n"
      "dhcpd_leases_pool_free_addresses is what this server may hand out to a new client now, by dhcpd's rules: "
      "neither used nor abandoned; in a failover pool only its own share (the primary's free addresses, the "
      "secondary's backup ones), both once partner-down has lasted the MCLT, nothing while it is not responding, "
      "and never what waits for the peer. dhcpd_leases_pool_peer_free_addresses is the peer's share. This "
      "server's role (dhcpd_leases_failover_role) comes from dhcpd.conf's failover peer declaration, else from "
      "the lease file.\n\n"
      "An address or prefix inside two pools of one type counts in the first; overlapping pools are logged once. "
      "dhcpd.conf is read at start and again at the first scrape after it or an included file changes. When it "
      "cannot be read, the pools of the last good read stay in use, the log names the file, line and keyword "
      "(never the file's content), and dhcpd_leases_pool_config_last_load_success is 0.");
}

std::string ChooseListenAddress(const FrontOptions& options, const Config& config) {
  if (options.listen_address != kDefaultListenAddress) return options.listen_address;
  // "::1" joined as "::1:8090" could not be listened on; "[::1]:8090" can.
  if (config.Address.find(':') != std::string::npos) return fmt::format("[{}]:{}", config.Address, config.Port);
  return fmt::format("{}:{}", config.Address, config.Port);
}

std::string ChooseMetricsPath(const FrontOptions& options, const Config& config) {
  if (options.telemetry_path != kDefaultTelemetryPath) return options.telemetry_path;
  return config.MetricsPath;
}

}  // namespace exporter
