#include "exporter/config.hpp"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/read_file.hpp"
#include "exporter/serving_limits.hpp"
#include "logger/logger.hpp"
#include "yaml/decode.hpp"

namespace exporter {
namespace {

// A configuration file is a few hundred bytes; this only keeps a path such as /dev/zero from
// eating all memory.
constexpr std::size_t kMaxConfigBytes = std::size_t{16} << 20;

// The file's keys for every record, in field order.
yaml::Record Schema(Config& config) {
  yaml::Record logging("logger.Config");
  logging.Text("level", config.Logging.Level)
      .Text("logPath", config.Logging.LogPath)
      .Text("maxSize", config.Logging.MaxSize)
      .Duration("maxAge", config.Logging.MaxAge);
  yaml::Record web("exporter.WebConfig");
  web.Text("configFile", config.web.config_file)
      .Duration("readHeaderTimeout", config.web.read_header_timeout)
      .Duration("idleTimeout", config.web.idle_timeout)
      .Duration("writeTimeout", config.web.write_timeout)
      .Int64("maxRequests", config.web.max_requests)
      .Int64("maxConnections", config.web.max_connections);
  yaml::Record active_clients("exporter.ActiveClientsConfig");
  active_clients.Bool("enabled", config.active_clients.enabled).Int64("limit", config.active_clients.limit);
  yaml::Record record("exporter.Config");
  record.Nested("log", std::move(logging))
      .Text("address", config.Address)
      .Int64("port", config.Port)
      .Text("metricsPath", config.MetricsPath)
      .Nested("web", std::move(web))
      .RecordList<collector::PoolDefinition>("pools", "exporter.PoolConfig", config.pools,
                                             [](collector::PoolDefinition& p) {
                                               yaml::Record pool("exporter.PoolConfig");
                                               pool.Text("name", p.name)
                                                   .Text("sharedNetwork", p.shared_network)
                                                   .Text("subnet", p.subnet)
                                                   .TextList("ranges", p.ranges)
                                                   .TextList("prefixes", p.prefixes)
                                                   .Bool("temporary", p.temporary);
                                               return pool;
                                             })
      .Text("dhcpdConfig", config.dhcpd_config)
      .Text("dhcpd6LeasesFile", config.dhcpd6_leases_file)
      .Nested("activeClients", std::move(active_clients));
  return record;
}

void ListKeys(const yaml::Record& record, const std::string& prefix, std::vector<std::string>& keys) {
  for (const yaml::Record::Field& f : record.fields()) {
    if (f.kind == yaml::Record::Kind::kNested) {
      ListKeys(*f.nested, prefix + f.key + ".", keys);
      continue;
    }
    keys.push_back(prefix + f.key);
    if (f.kind == yaml::Record::Kind::kRecordList) ListKeys(f.records->add(), prefix + f.key + "[].", keys);
  }
}

}  // namespace

Config DefaultConfig() { return Config{}; }

Settings DefaultSettings() {
  // The defaults hold nothing to refuse.
  auto settings = CheckConfig(DefaultConfig());
  if (!settings) std::abort();
  return std::move(*settings);
}

base::Result<Settings> CheckConfig(Config config) {
  auto limits = ServingLimitsOf(config.web);
  if (!limits) return std::unexpected(limits.error());
  auto scrape = ScrapeSettingsOf(config);
  if (!scrape) return std::unexpected(scrape.error());
  return Settings{std::move(config), std::move(*limits), std::move(*scrape)};
}

std::expected<Settings, ConfigFailure> loadConfigFile(std::string_view path) {
  auto data = base::ReadFile(path, kMaxConfigBytes);
  if (!data) return std::unexpected(ConfigFailure{base::Wrap("读取配置文件失败", data.error()), {}});
  Config config = DefaultConfig();
  auto settings = [&]() -> base::Result<Settings> {
    if (auto st = yaml::Decode(*data, Schema(config)); !st) return std::unexpected(st.error());
    return CheckConfig(config);
  }();
  if (!settings) {
    // A file that could not be parsed set nothing: what it names is what stands before the error.
    if (settings.error().kind == base::ErrorKind::kSyntax) {
      Config before_error = DefaultConfig();
      yaml::DecodeBeforeError(*data, Schema(before_error));
      config.web.config_file = std::move(before_error.web.config_file);
    }
    return std::unexpected(
        ConfigFailure{base::Wrap("解析配置文件失败", settings.error()), std::move(config.web.config_file)});
  }
  logger::Infof("成功从 {} 加载配置", path);
  return std::move(*settings);
}

base::Result<metrics::ScrapeSettings> ScrapeSettingsOf(const Config& config) {
  metrics::ScrapeSettings settings;
  for (std::size_t i = 0; i < config.pools.size(); ++i) {
    collector::PoolDefinition d = config.pools[i];
    d.source = collector::PoolSource::kConfig;
    auto pools = collector::CheckPool(std::move(d));
    if (!pools) return std::unexpected(base::Wrap("pools[" + std::to_string(i) + "]", pools.error()));
    for (collector::Pool& p : *pools) settings.pools.push_back(std::move(p));
  }
  if (config.active_clients.limit < 0) return base::Fail("activeClients.limit must not be negative");
  settings.dhcpd_config = config.dhcpd_config;
  settings.active_clients = {config.active_clients.enabled, config.active_clients.limit};
  settings.dhcpd6_leases_file = config.dhcpd6_leases_file;
  return settings;
}

std::vector<std::string> DecodedKeys() {
  Config scratch;  // the pools list's schema adds an element to it
  std::vector<std::string> keys;
  ListKeys(Schema(scratch), "", keys);
  return keys;
}

}  // namespace exporter
