// The configuration record and its loading from the YAML configuration file.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "collector/pool_table.hpp"
#include "exporter/serving_limits.hpp"
#include "logger/config.hpp"
#include "metrics/lease_source.hpp"

namespace exporter {

// The web section: where the web configuration file is (TLS and authentication; empty: there is
// none), and the server's time-outs (0: none) and limits (0: none).
struct WebConfig {
  std::string config_file;
  std::chrono::nanoseconds read_header_timeout = std::chrono::seconds(60);
  std::chrono::nanoseconds idle_timeout{0};
  std::chrono::nanoseconds write_timeout{0};
  std::int64_t max_requests = 0;
  std::int64_t max_connections = 0;
};

// The activeClients section: whether dhcpd_leases_active_client is published, and the most series
// it may hold (0: no limit).
struct ActiveClientsConfig {
  bool enabled = true;
  std::int64_t limit = 0;
};

struct Config {
  logger::Config Logging;
  std::string Address = "0.0.0.0";
  std::int64_t Port = 8090;
  std::string MetricsPath = "/metrics";
  WebConfig web;
  std::vector<collector::PoolDefinition> pools;  // the pools: list (ranges and prefixes), as written
  std::string dhcpd_config;                      // dhcpdConfig: dhcpd.conf to read pools from; empty: none
  ActiveClientsConfig active_clients;
  std::string dhcpd6_leases_file;  // dhcpd6LeasesFile: dhcpd -6's lease file; empty: none
};

// The configuration checked and converted once, in the forms the parts take.
struct Settings {
  Config config;                   // as decoded: the defaults where the file is silent
  ServingLimits limits;            // the web section's time-outs and limits
  metrics::ScrapeSettings scrape;  // the pools checked, dhcpd.conf, the per-client settings, dhcpd -6's file
};

// A fresh copy of the default configuration.
[[nodiscard]] Config DefaultConfig();

// The default configuration's settings.
[[nodiscard]] Settings DefaultSettings();

// Checks a decoded configuration and converts it, in one step. Fails with "web.KEY must not be
// negative", "pools[N]: pool "NAME": ..." for the first bad pool, or "activeClients.limit must not
// be negative".
[[nodiscard]] base::Result<Settings> CheckConfig(Config config);

// The settings of the file at path: the defaults with what it sets, checked. Fails with an error
// whose text starts with "读取配置文件失败: " (of kind base::ErrorKind::kNotFound when there is no
// file) or "解析配置文件失败: "; nothing of the file is used then. Under web: an unknown or repeated
// key, or a time-out without a unit, fails the load. On success logs "成功从 <path> 加载配置",
// then a warning for each unknown key elsewhere, with its path and line.
[[nodiscard]] base::Result<Settings> loadConfigFile(std::string_view path);

// What the configuration sets for scrapes: its pools checked, dhcpd.conf's path and the per-client
// settings. Fails with "pools[N]: pool "NAME": ..." for the first bad pool, or for a negative limit.
[[nodiscard]] base::Result<metrics::ScrapeSettings> ScrapeSettingsOf(const Config& config);

// The keys the loader decodes, as dotted paths: "address", "web.readHeaderTimeout", and for the pools
// list "pools" and each element's "pools[].name". The reference table (config_keys.hpp) lists the same.
[[nodiscard]] std::vector<std::string> DecodedKeys();

}  // namespace exporter
