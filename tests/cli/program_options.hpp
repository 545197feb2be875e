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
  app.set_version("tarnwick version 1.0.0");
}

}  // namespace cli_test
