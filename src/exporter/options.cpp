/*
 * Declares the command-line flags, binds each one to a field of a CommandLine, and turns the
 * filled CommandLine into Options. The order is DeclareOptions, then the parse that writes into
 * the bound fields, then DecodeOptions, which moves the strings out and maps the log names to
 * logger enums. The Choose functions settle values that can come from either the command line or
 * the configuration file. An option left equal to its default yields to the file's value; any
 * other value wins.
 */
#include "exporter/options.hpp"

#include <fmt/format.h>

#include "cli/app.hpp"
#include "exporter/manual.hpp"

namespace exporter {

// Each binder keeps a pointer to a field of o. DefaultValue and the CommandLine initialisers use
// the same constants, so the help text and the unparsed values agree.
void DeclareOptions(cli::App& app, CommandLine& o) {
  app.AddFlag("dhcpd.leases-file", "Path to dhcpd.leases file")
      .DefaultValue(metrics::kDefaultLeasesFile)
      .String(&o.leases_file);
  app.AddFlag("test-mode", "Create a test lease file for testing").Boolean(&o.test_mode);
  // Taken as one raw string in the subnet=start-end list form the help text shows; DecodeOptions
  // hands it to ParseSubnets.
  app.AddFlag("dhcpd.subnets", "DHCP 子网配置，格式：subnet1=start1-end1,subnet2=start2-end2").String(&o.subnets);

  // -c is a second spelling of --config; both write o.config.
  app.AddFlag("config", "Configuration file").ShortAlias('c').DefaultValue(kDefaultConfigFile).String(&o.config);
  // Bound to a vector so the flag can be repeated; ChooseListenAddresses treats a vector equal to
  // the single default as not given.
  app.AddFlag("web.listen-address", "Address to listen on for web interface and telemetry.")
      .DefaultValue(kDefaultListenAddress)
      .Strings(&o.listen_addresses);
  app.AddFlag("web.telemetry-path", "Path under which to expose metrics.")
      .DefaultValue(kDefaultTelemetryPath)
      .String(&o.telemetry_path);
  app.AddFlag("debug", "Enable debug mode").Boolean(&o.debug);
  app.HelpAlias('h');

  app.AddFlag("web.config.file",
              "Path to a web configuration file that can enable TLS or authentication; takes the place of "
              "web.configFile in the configuration file.")
      .LongHelpOnly()
      .PlaceHolder("FILE")
      .String(&o.web_config_file);
  app.AddFlag("web.systemd-socket",
              "Use the listening sockets passed by systemd socket activation instead of --web.listen-address.")
      .LongHelpOnly()
      .Boolean(&o.systemd_socket);
  // Enum makes the parser reject any name outside the four, which LevelOf relies on.
  app.AddFlag("log.level", "Only log messages with the given severity or above. One of: [debug, info, warn, error]")
      .LongHelpOnly()
      .DefaultValue(kDefaultLogLevel)
      .Enum({"debug", "info", "warn", "error"})
      .String(&o.log_level);
  app.AddFlag("log.format", "Output format of log messages. One of: [logfmt, json]")
      .LongHelpOnly()
      .DefaultValue(kDefaultLogFormat)
      .Enum({"logfmt", "json"})
      .String(&o.log_format);

  // The four report flags stay as unchecked text here; DecodeOptions copies them unchanged into
  // Options::pools.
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
  // Called last, so the man page text is attached once every option exists.
  DescribeManual(app);
}

namespace {

// The values --log.level accepts (the parser refuses any other).
logger::Level LevelOf(std::string_view name) {
  // Mirrors the Enum list above; "info" has no branch of its own and falls through to kInfo.
  if (name == "debug") return logger::Level::kDebug;
  if (name == "warn") return logger::Level::kWarning;
  if (name == "error") return logger::Level::kError;
  return logger::Level::kInfo;
}

}  // namespace

// Takes the CommandLine by value so its strings can be moved out without touching the caller's
// copy.
Options DecodeOptions(CommandLine line) {
  Options options;
  options.lease_source.leases_file = std::move(line.leases_file);
  options.lease_source.test_mode = line.test_mode;
  // The only value parsed further here; the raw subnet string becomes structured items.
  options.lease_source.subnets = metrics::ParseSubnets(line.subnets);
  options.front.config = std::move(line.config);
  options.front.listen_addresses = std::move(line.listen_addresses);
  options.front.telemetry_path = std::move(line.telemetry_path);
  // --debug keeps its meaning whatever --log.level says.
  options.front.log_level = line.debug ? logger::Level::kDebug : LevelOf(line.log_level);
  // Any value other than "json" means logfmt; the Enum already limits the input to those two.
  options.front.log_format = line.log_format == "json" ? logger::Format::kJson : logger::Format::kLogfmt;
  options.front.web_config_file = std::move(line.web_config_file);
  options.front.systemd_socket = line.systemd_socket;
  options.pools = std::move(line.pools);
  return options;
}

std::vector<std::string> ChooseListenAddresses(const FrontOptions& options, const Config& config) {
  // None at all counts as the default: there is always an address to listen on.
  const bool given =
      !options.listen_addresses.empty() && options.listen_addresses != std::vector<std::string>{kDefaultListenAddress};
  if (given) return options.listen_addresses;
  // "::1" joined as "::1:8090" could not be listened on; "[::1]:8090" can.
  if (config.Address.find(':') != std::string::npos) return {fmt::format("[{}]:{}", config.Address, config.Port)};
  return {fmt::format("{}:{}", config.Address, config.Port)};
}

std::string ChooseWebConfigFile(const FrontOptions& options, const Config& config) {
  // An empty option counts as not given; the file's value, which may itself be empty, is used
  // then.
  return options.web_config_file.empty() ? config.web.config_file : options.web_config_file;
}

std::string ChooseMetricsPath(const FrontOptions& options, const Config& config) {
  // Compared by value, so an explicit --web.telemetry-path=/metrics counts as unchanged and yields
  // the file's MetricsPath. Any other value, e.g. "/stats", wins over the file.
  if (options.telemetry_path != kDefaultTelemetryPath) return options.telemetry_path;
  return config.MetricsPath;
}

}  // namespace exporter
