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
  app.flag("dhcpd.leases-file", "Path to dhcpd.leases file")
      .default_value("/var/lib/dhcpd/dhcpd.leases")
      .string(&o.leases_file);
  app.flag("test-mode", "Create a test lease file for testing").boolean(&o.test_mode);
  app.flag("dhcpd.subnets", "DHCP 子网配置，格式：subnet1=start1-end1,subnet2=start2-end2").string(&o.subnets);
  app.flag("config", "Configuration file")
      .short_alias('c')
      .default_value("/etc/kelm-exporter/tarnwick.yaml")
      .string(&o.config);
  app.flag("web.listen-address", "Address to listen on for web interface and telemetry.")
      .default_value(":8090")
      .string(&o.listen_address);
  app.flag("web.telemetry-path", "Path under which to expose metrics.")
      .default_value("/metrics")
      .string(&o.telemetry_path);
  app.flag("debug", "Enable debug mode").boolean(&o.debug);
  app.help_alias('h');
  app.set_version("tarnwick version 1.0.0");
}

}  // namespace cli_test
