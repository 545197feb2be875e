// Every command-line option of the program, declared once and parsed into values, and the choice of
// listen address and metrics path.
#pragma once

#include <string>

#include "exporter/config.hpp"
#include "metrics/lease_source.hpp"

namespace cli {
class App;
}

namespace exporter {

inline constexpr const char* kDefaultConfigFile = "/etc/kelm-exporter/tarnwick.yaml";
inline constexpr const char* kDefaultListenAddress = ":8090";
inline constexpr const char* kDefaultTelemetryPath = "/metrics";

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
  std::string listen_address = kDefaultListenAddress;
  std::string telemetry_path = kDefaultTelemetryPath;
  bool debug = false;
  PoolsReportOptions pools;
};

struct FrontOptions {
  std::string config = kDefaultConfigFile;
  std::string listen_address = kDefaultListenAddress;
  std::string telemetry_path = kDefaultTelemetryPath;
  bool debug = false;
};

// The values of one parse of the command line, decoded.
struct Options {
  metrics::LeaseSourceOptions lease_source;
  FrontOptions front;
  PoolsReportOptions pools;
};

// Declares every option on app, bound to the fields of line (which must outlive the parse), in
// the order of the help screen: --dhcpd.leases-file, --test-mode, --dhcpd.subnets, --config/-c,
// --web.listen-address, --web.telemetry-path, --debug; and gives --help its alias -h. Then the
// pool report's options, listed by --help-long and the man page only: --pools.report,
// --pools.warning, --pools.critical, --pools.min-free.
void DeclareOptions(cli::App& app, CommandLine& line);

// The parsed command line decoded into the values the parts take (--dhcpd.subnets into its items).
[[nodiscard]] Options DecodeOptions(CommandLine line);

// The option's address unless it is exactly the default; then the file's address and port.
// An IPv6 literal from the file is bracketed so that it can be listened on.
[[nodiscard]] std::string ChooseListenAddress(const FrontOptions& options, const Config& config);

// The option's path unless it is exactly the default; then the file's path.
[[nodiscard]] std::string ChooseMetricsPath(const FrontOptions& options, const Config& config);

}  // namespace exporter
