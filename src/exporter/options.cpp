#include "exporter/options.hpp"

#include <fmt/format.h>

#include "cli/app.hpp"
#include "exporter/manual.hpp"

namespace exporter {

void DeclareOptions(cli::App& app, CommandLine& o) {
  app.AddFlag("dhcpd.leases-file", "Path to dhcpd.leases file")
      .DefaultValue(metrics::kDefaultLeasesFile)
      .String(&o.leases_file);
  app.AddFlag("test-mode", "Create a test lease file for testing").Boolean(&o.test_mode);
  app.AddFlag("dhcpd.subnets", "DHCP 子网配置，格式：subnet1=start1-end1,subnet2=start2-end2").String(&o.subnets);

  app.AddFlag("config", "Configuration file").ShortAlias('c').DefaultValue(kDefaultConfigFile).String(&o.config);
  app.AddFlag("web.listen-address", "Address to listen on for web interface and telemetry.")
      .DefaultValue(kDefaultListenAddress)
      .String(&o.listen_address);
  app.AddFlag("web.telemetry-path", "Path under which to expose metrics.")
      .DefaultValue(kDefaultTelemetryPath)
      .String(&o.telemetry_path);
  app.AddFlag("debug", "Enable debug mode").Boolean(&o.debug);
  app.HelpAlias('h');

  PoolsReportOptions& p = o.pools;
  app.AddFlag("pools.report",
              "Print the pool table once (text, json or csv) from one read of the lease file and exit instead of "
              "serving.")
      .LongHelpOnly()
      .PlaceHolder("FORM")
      .String(&p.report);
  app.AddFlag("pools.warning",
              "With --pools.report: exit 1 (warning) when a pool's used share is at or above PERCENT, and print a "
              "status line first.")
      .LongHelpOnly()
      .PlaceHolder("PERCENT")
      .String(&p.warning);
  app.AddFlag("pools.critical",
              "With --pools.report: exit 2 (critical) when a pool's used share is at or above PERCENT, and print a "
              "status line first.")
      .LongHelpOnly()
      .PlaceHolder("PERCENT")
      .String(&p.critical);
  app.AddFlag("pools.min-free",
              "With --pools.report: exit 2 (critical) when a pool has fewer than N free addresses for this server, "
              "and print a status line first.")
      .LongHelpOnly()
      .PlaceHolder("N")
      .String(&p.min_free);
  DescribeManual(app);
}

Options DecodeOptions(CommandLine line) {
  Options options;
  options.lease_source.leases_file = std::move(line.leases_file);
  options.lease_source.test_mode = line.test_mode;
  options.lease_source.subnets = metrics::ParseSubnets(line.subnets);
  options.front.config = std::move(line.config);
  options.front.listen_address = std::move(line.listen_address);
  options.front.telemetry_path = std::move(line.telemetry_path);
  options.front.debug = line.debug;
  options.pools = std::move(line.pools);
  return options;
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
