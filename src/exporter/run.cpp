#include "exporter/run.hpp"

#include <fmt/format.h>

#include "cli/app.hpp"
#include "exporter/config.hpp"
#include "exporter/options.hpp"
#include "exporter/pools_report.hpp"
#include "exporter/server.hpp"
#include "exporter/serving_limits.hpp"
#include "exporter/web_config.hpp"
#include "logger/logger.hpp"

namespace exporter {
namespace {

// The configuration file's settings, or the defaults when it cannot be loaded. A file that names a
// web configuration asks for TLS or authentication; when it cannot be loaded, serving without
// them would open what the operator meant to close, so the run ends instead.
base::Result<Config> LoadConfig(const std::string& path) {
  auto loaded = loadConfigFile(path);
  if (loaded) return loaded;
  if (NamesWebConfigFile(path)) {
    return base::Fail(fmt::format("无法加载配置文件: {}；该文件指定了 web.configFile，不能不带 TLS 和认证设置启动",
                                  loaded.error().message));
  }
  logger::Warnf("无法加载配置文件: {}, 使用默认配置", loaded.error().message);
  return DefaultConfig();
}

}  // namespace

base::Result<int> Run(std::string_view name, std::string_view version, int argc, const char* const* argv,
                 metrics::LeaseSource& leases) {
  Options options;
  cli::App app;
  DeclareOptions(app, options);
  const std::string version_text = fmt::format("{} version {}", name, version);
  app.set_version(version_text);
  cli::ParseOrExit(app, argc, argv);
  if (WantsPoolsReport(options.pools)) return RunPoolsReport(name, options, leases);

  logger::InitDefaultLog();
  if (options.front.debug) {
    logger::SetLevel(logger::Level::kDebug);
    logger::Debugf("调试模式已启用");
  }

  metrics::InitDHCPDInfo(leases, options.lease_source);

  logger::Infof("{}", version_text);

  auto config = LoadConfig(options.front.config);
  if (!config) return std::unexpected(config.error());

  // Checked when the file was loaded; the defaults have nothing to check.
  if (auto settings = ScrapeSettingsOf(*config); settings) metrics::ConfigureScrapes(leases, std::move(*settings));

  const std::string address = ChooseListenAddress(options.front, *config);
  const std::string metrics_path = ChooseMetricsPath(options.front, *config);
  // Asked for, TLS and authentication are not optional: a web configuration that cannot be used
  // ends the run here, before anything listens.
  WebSettings web;
  if (!config->web.config_file.empty()) {
    auto loaded = LoadWebConfig(config->web.config_file);
    if (!loaded) return std::unexpected(loaded.error());
    web = std::move(*loaded);
  }
  auto served = StartMetricsServer(std::string(name), std::string(version), address, metrics_path, web,
                                   LimitsOf(config->web));
  if (!served) return std::unexpected(served.error());
  return 0;
}

}  // namespace exporter
