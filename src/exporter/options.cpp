#include "exporter/options.hpp"

#include <fmt/format.h>

#include "cli/app.hpp"

namespace exporter {

FrontOptions& Options() {
  static FrontOptions options;
  return options;
}

void DeclareOptions(cli::App& app) {
  FrontOptions& o = Options();
  app.flag("config", "Configuration file").short_alias('c').default_value(kDefaultConfigFile).string(&o.config);
  app.flag("web.listen-address", "Address to listen on for web interface and telemetry.")
      .default_value(kDefaultListenAddress)
      .string(&o.listenAddress);
  app.flag("web.telemetry-path", "Path under which to expose metrics.")
      .default_value(kDefaultTelemetryPath)
      .string(&o.telemetryPath);
  app.flag("debug", "Enable debug mode").boolean(&o.debug);
  app.help_alias('h');
}

std::string ChooseListenAddress(const FrontOptions& options, const Config& config) {
  if (options.listenAddress != kDefaultListenAddress) return options.listenAddress;
  // "::1" joined as "::1:8090" could not be listened on; "[::1]:8090" can.
  if (config.Address.find(':') != std::string::npos) return fmt::format("[{}]:{}", config.Address, config.Port);
  return fmt::format("{}:{}", config.Address, config.Port);
}

std::string ChooseMetricsPath(const FrontOptions& options, const Config& config) {
  if (options.telemetryPath != kDefaultTelemetryPath) return options.telemetryPath;
  return config.MetricsPath;
}

}  // namespace exporter
