// The front options and the choice of listen address and metrics path.
#pragma once

#include <string>

#include "exporter/config.hpp"

namespace cli {
class App;
}

namespace exporter {

inline constexpr const char* kDefaultConfigFile = "/etc/kelm-exporter/tarnwick.yaml";
inline constexpr const char* kDefaultListenAddress = ":8090";
inline constexpr const char* kDefaultTelemetryPath = "/metrics";

struct FrontOptions {
  std::string config = kDefaultConfigFile;
  std::string listen_address = kDefaultListenAddress;
  std::string telemetry_path = kDefaultTelemetryPath;
  bool debug = false;
};

[[nodiscard]] FrontOptions& Options();

// Declares --config/-c, --web.listen-address, --web.telemetry-path and --debug, and gives --help
// its alias -h.
void DeclareOptions(cli::App& app);

// The option's address unless it is exactly the default; then the file's address and port.
// An IPv6 literal from the file is bracketed so that it can be listened on.
[[nodiscard]] std::string ChooseListenAddress(const FrontOptions& options, const Config& config);

// The option's path unless it is exactly the default; then the file's path.
[[nodiscard]] std::string ChooseMetricsPath(const FrontOptions& options, const Config& config);

}  // namespace exporter
