/*
 * Loads the exporter's YAML configuration. The file is read up to kMaxConfigBytes and decoded into
 * a default Config through the key schema that Schema builds. CheckConfig then turns that Config
 * into Settings, running ServingLimitsOf on the web section and ScrapeSettingsOf on the pools and
 * scrape fields, and returns the first error it meets. DecodedKeys walks the same schema with
 * ListKeys, so the key list it yields follows whatever Schema declares.
 */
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
  // Decode writes each value it finds into the Config field named beside its key, which is how
  // loadConfigFile's config gets filled; keys the file leaves out keep their defaults.
  yaml::Record logging("logger.Config");
  logging.Text("level", config.Logging.Level)
      .Text("logPath", config.Logging.LogPath)
      .Text("maxSize", config.Logging.MaxSize)
      .Duration("maxAge", config.Logging.MaxAge);
  // The web section holds the endpoint's security and limits: a misspelt or repeated key there
  // must stop the start, not quietly leave TLS or a time-out out.
  yaml::Record web("exporter.WebConfig");
  web.Text("configFile", config.web.config_file)
      .DurationWithUnit("readHeaderTimeout", config.web.read_header_timeout)
      .DurationWithUnit("idleTimeout", config.web.idle_timeout)
      .DurationWithUnit("writeTimeout", config.web.write_timeout)
      .Int64("maxRequests", config.web.max_requests)
      .Int64("maxConnections", config.web.max_connections)
      .Strict();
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
                                               // Called for an element of the pools list to build
                                               // that element's record over the PoolDefinition it
                                               // is handed; these keys must match the table's
                                               // pools[] rows.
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

// Lists keys depth first: a nested record adds only its children, under "KEY.", while a record
// list adds its own key and then one element's keys under "KEY[].". For example, this yields
// "web.configFile", "pools" and "pools[].name".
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
  // DefaultSettings has no error to return, so a refused default stops the process.
  if (!settings) std::abort();
  return std::move(*settings);
}

// The web limits are checked before the pools, so a file with both faults reports the web one;
// config is taken by value and moved whole into the result.
base::Result<Settings> CheckConfig(Config config) {
  auto limits = ServingLimitsOf(config.web);
  if (!limits) return std::unexpected(limits.error());
  auto scrape = ScrapeSettingsOf(config);
  if (!scrape) return std::unexpected(scrape.error());
  return Settings{std::move(config), std::move(*limits), std::move(*scrape)};
}

base::Result<Settings> loadConfigFile(std::string_view path) {
  auto data = base::ReadFile(path, kMaxConfigBytes);
  if (!data) return std::unexpected(base::Wrap("读取配置文件失败", data.error()));
  Config config = DefaultConfig();
  std::vector<yaml::UnknownKey> unknown;
  // Decode and check failures both come out of this one lambda, so both get the same "解析配置文件失败"
  // prefix.
  auto settings = [&]() -> base::Result<Settings> {
    if (auto st = yaml::Decode(*data, Schema(config), yaml::Strictness::kLenient, &unknown); !st) {
      return std::unexpected(st.error());
    }
    return CheckConfig(config);
  }();
  if (!settings) return std::unexpected(base::Wrap("解析配置文件失败", settings.error()));
  // Unknown keys are warned about only after a successful load; on failure they are dropped with
  // the rest.
  logger::Infof("成功从 {} 加载配置", path);
  // Passed over, as ever, but no longer in silence: a misspelt key is otherwise hard to see.
  for (const yaml::UnknownKey& k : unknown) logger::Warnf("忽略配置文件中未知的键 {}（第 {} 行）", k.path, k.line);
  return std::move(*settings);
}

base::Result<metrics::ScrapeSettings> ScrapeSettingsOf(const Config& config) {
  metrics::ScrapeSettings settings;
  for (std::size_t i = 0; i < config.pools.size(); ++i) {
    // Each definition is copied and tagged kConfig before the check; one definition may yield
    // several pools (its prefixes make a prefix pool of the same name), all appended in order.
    collector::PoolDefinition d = config.pools[i];
    d.source = collector::PoolSource::kConfig;
    auto pools = collector::CheckPool(std::move(d));
    // The index names the element, so the third entry fails as "pools[2]: ...".
    if (!pools) return std::unexpected(base::Wrap("pools[" + std::to_string(i) + "]", pools.error()));
    for (collector::Pool& p : *pools) settings.pools.push_back(std::move(p));
  }
  // This is checked after all pools, so a bad pool is reported first; 0 means no limit.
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
