#include "exporter/run.hpp"

#include <fmt/format.h>

#include "cli/app.hpp"
#include "exporter/config.hpp"
#include "exporter/options.hpp"
#include "exporter/server.hpp"
#include "exporter/web_config.hpp"
#include "logger/logger.hpp"
#include "metrics/lease_source.hpp"

namespace exporter {

base::Status Run(std::string_view name, std::string_view version, int argc, const char* const* argv) {
  cli::App& app = cli::CommandLine();
  const std::string version_text = fmt::format("{} version {}", name, version);
  app.set_version(version_text);
  cli::ParseOrExit(app, argc, argv);

  logger::InitDefaultLog();
  const FrontOptions& options = Options();
  if (options.debug) {
    logger::SetLevel(logger::Level::kDebug);
    logger::Debugf("调试模式已启用");
  }

  metrics::InitDHCPDInfo();

  logger::Infof("{}", version_text);

  Config config = DefaultConfig();
  if (auto loaded = loadConfigFile(config, options.config); !loaded) {
    logger::Warnf("无法加载配置文件: {}, 使用默认配置", loaded.error().message);
    config = DefaultConfig();
  }

  const std::string address = ChooseListenAddress(options, config);
  const std::string metrics_path = ChooseMetricsPath(options, config);
  // Asked for, TLS and authentication are not optional: a web configuration that cannot be used
  // ends the run here, before anything listens.
  WebSettings web;
  if (!config.web.config_file.empty()) {
    auto loaded = LoadWebConfig(config.web.config_file);
    if (!loaded) return std::unexpected(loaded.error());
    web = std::move(*loaded);
  }
  return StartMetricsServer(std::string(name), std::string(version), address, metrics_path, web);
}

}  // namespace exporter
