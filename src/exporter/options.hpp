// Every command-line option of the program, declared once and parsed into values, and the choice of
// listen address and metrics path.
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "exporter/config.hpp"
#include "logger/logger.hpp"
#include "metrics/lease_source.hpp"

namespace cli {
class App;
}

namespace exporter {

inline constexpr const char* kDefaultConfigFile = "/etc/kelm-exporter/tarnwick.yaml";
inline constexpr const char* kDefaultListenAddress = ":8090";
inline constexpr const char* kDefaultTelemetryPath = "/metrics";
inline constexpr const char* kDefaultLogLevel = "info";
inline constexpr const char* kDefaultLogFormat = "logfmt";

// The one-shot pool report: a form ("text", "json" or "csv"; empty: serve instead) and the check's
// thresholds, as given (empty: not given).
struct PoolsReportOptions {
  std::string report;
  std::string warning;
  std::string critical;
  std::string min_free;
};

// The command line as the parser fills it: every value as written.
struct CommandLine {
  std::string leases_file = metrics::kDefaultLeasesFile;
  bool test_mode = false;
  std::string subnets;
  std::string config = kDefaultConfigFile;
  std::vector<std::string> listen_addresses = {kDefaultListenAddress};
  std::string telemetry_path = kDefaultTelemetryPath;
  bool debug = false;
  std::string web_config_file;
  bool systemd_socket = false;
  std::string log_level = kDefaultLogLevel;
  std::string log_format = kDefaultLogFormat;
  PoolsReportOptions pools;
};

struct FrontOptions {
  std::string config = kDefaultConfigFile;
  std::vector<std::string> listen_addresses = {kDefaultListenAddress};  // in the order given
  std::string telemetry_path = kDefaultTelemetryPath;
  // --debug, or --log.level: the logger's threshold.
  logger::Level log_level = logger::Level::kInfo;
  logger::Format log_format = logger::Format::kLogfmt;
  // A web configuration file that takes the place of the configuration file's web.configFile.
  std::string web_config_file;
  // Serve on the sockets the service manager passes instead of listening on addresses.
  bool systemd_socket = false;
};

// The values of one parse of the command line, decoded.
struct Options {
  metrics::LeaseSourceOptions lease_source;
  FrontOptions front;
  PoolsReportOptions pools;
};

// Declares every option on app, bound to the fields of line (which must outlive the parse), in
// the order of the help screen: --dhcpd.leases-file, --test-mode, --dhcpd.subnets, --config/-c,
// --web.listen-address (which may be repeated), --web.telemetry-path, --debug; and gives --help its
// alias -h. Then the options listed by --help-long and the man page only: --web.config.file,
// --web.systemd-socket, --log.level, --log.format, and the pool report's --pools.report,
// --pools.warning, --pools.critical, --pools.min-free.
void DeclareOptions(cli::App& app, CommandLine& line);

// The parsed command line decoded into the values the parts take (--dhcpd.subnets into its items).
[[nodiscard]] Options DecodeOptions(CommandLine line);

// The options' addresses unless they are exactly the one default; then the file's address and
// port. An IPv6 literal from the file is bracketed so that it can be listened on.
[[nodiscard]] std::vector<std::string> ChooseListenAddresses(const FrontOptions& options, const Config& config);

// The web configuration file to use: the option's, else the configuration file's (empty: none).
[[nodiscard]] std::string ChooseWebConfigFile(const FrontOptions& options, const Config& config);

// The option's path unless it is exactly the default; then the file's path.
[[nodiscard]] std::string ChooseMetricsPath(const FrontOptions& options, const Config& config);

}  // namespace exporter
