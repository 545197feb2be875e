// The program's own option table, declared as its start-up declares it, for tests of the parser.
#pragma once

#include <string>

#include "cli/app.hpp"

namespace cli_test {

struct ProgramOptions {
  std::string leases_file;
  bool test_mode = false;
  std::string subnets;
  std::string config;
  std::string listen_address;
  std::string telemetry_path;
  bool debug = false;
  std::string pools_report;
  std::string pools_warning;
  std::string pools_critical;
  std::string pools_min_free;
};

inline void DeclareProgramOptions(cli::App& app, ProgramOptions& o) {
  app.AddFlag("dhcpd.leases-file", "Path to dhcpd.leases file")
      .DefaultValue("/var/lib/dhcpd/dhcpd.leases")
      .String(&o.leases_file);
  app.AddFlag("test-mode", "Create a test lease file for testing").Boolean(&o.test_mode);
  app.AddFlag("dhcpd.subnets", "DHCP 子网配置，格式：subnet1=start1-end1,subnet2=start2-end2").String(&o.subnets);
  app.AddFlag("config", "Configuration file")
      .ShortAlias('c')
      .DefaultValue("/etc/kelm-exporter/tarnwick.yaml")
      .String(&o.config);
  app.AddFlag("web.listen-address", "Address to listen on for web interface and telemetry.")
      .DefaultValue(":8090")
      .String(&o.listen_address);
  app.AddFlag("web.telemetry-path", "Path under which to expose metrics.")
      .DefaultValue("/metrics")
      .String(&o.telemetry_path);
  app.AddFlag("debug", "Enable debug mode").Boolean(&o.debug);
  app.HelpAlias('h');
  app.AddFlag("pools.report",
              "Print the pool table once (text, json or csv) from one read of the lease file and exit instead of "
              "serving.")
      .LongHelpOnly()
      .PlaceHolder("FORM")
      .String(&o.pools_report);
  app.AddFlag("pools.warning",
              "With --pools.report: exit 1 (warning) when a pool's used share is at or above PERCENT, and print a "
              "status line first.")
      .LongHelpOnly()
      .PlaceHolder("PERCENT")
      .String(&o.pools_warning);
  app.AddFlag("pools.critical",
              "With --pools.report: exit 2 (critical) when a pool's used share is at or above PERCENT, and print a "
              "status line first.")
      .LongHelpOnly()
      .PlaceHolder("PERCENT")
      .String(&o.pools_critical);
  app.AddFlag("pools.min-free",
              "With --pools.report: exit 2 (critical) when a pool has fewer than N free addresses for this server, "
              "and print a status line first.")
      .LongHelpOnly()
      .PlaceHolder("N")
      .String(&o.pools_min_free);
  app.set_version("tarnwick version 1.0.0");
}

}  // namespace cli_test
