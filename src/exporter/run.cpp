#include "exporter/run.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "cli/app.hpp"
#include "exporter/config.hpp"
#include "exporter/options.hpp"
#include "exporter/pools_report.hpp"
#include "exporter/serving_limits.hpp"
#include "exporter/web_config.hpp"
#include "http/diagnostics.hpp"
#include "http/listener.hpp"
#include "logger/logger.hpp"
#include "metrics/dhcpd_metrics.hpp"
#include "prom/build_info.hpp"

namespace exporter {
namespace {

// The configuration file's settings, or the defaults when there is no file. A file that is there
// but cannot be used may have asked for TLS, passwords or a narrower address: serving on the
// defaults would open what the operator meant to close, so the run ends instead.
base::Result<Settings> LoadConfig(const std::string& path) {
  auto loaded = loadConfigFile(path);
  if (loaded) return std::move(*loaded);
  if (loaded.error().kind != base::ErrorKind::kNotFound) {
    return base::Fail(fmt::format("无法加载配置文件: {}", loaded.error().message));
  }
  logger::Warnf("无法加载配置文件: {}, 使用默认配置", loaded.error().message);
  return DefaultSettings();
}

}  // namespace

Exporter::Exporter(std::string name, std::string version, std::string revision, std::string branch)
    : name_(std::move(name)),
      version_(std::move(version)),
      revision_(std::move(revision)),
      branch_(std::move(branch)),
      registry_(prom::NewDefaultRegistry()),
      leases_(std::make_shared<metrics::LeaseSource>()) {}

base::Status Exporter::Register() {
  metrics::RegisterMetrics(*registry_, leases_);
  if (auto st = prom::RegisterBuildInfo(*registry_, name_, {version_, revision_, branch_}); !st) return st;
  return http::diagnostics::Register(router_);
}

int Exporter::Run(int argc, const char* const* argv) {
  std::optional<int> exit_status;
  if (auto status = RunSequence(argc, argv, exit_status); !status) {
    const std::string line = status.error().message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  return exit_status.value_or(0);
}

base::Status Exporter::RunSequence(int argc, const char* const* argv, std::optional<int>& exit_status) {
  CommandLine line;
  cli::App app;
  DeclareOptions(app, line);
  const std::string version_text = fmt::format("{} version {}", name_, version_);
  app.set_version(version_text);
  exit_status = cli::ParseProcessArgs(app, argc, argv);
  if (exit_status) return {};
  const Options options = DecodeOptions(std::move(line));
  if (WantsPoolsReport(options.pools)) {
    exit_status = RunPoolsReport(name_, options, *leases_, *registry_);
    return {};
  }

  logger::InitDefaultLog();
  if (options.front.debug) {
    logger::SetLevel(logger::Level::kDebug);
    logger::Debugf("调试模式已启用");
  }

  metrics::InitDHCPDInfo(*leases_, options.lease_source);

  logger::Infof("{}", version_text);

  auto settings = LoadConfig(options.front.config);
  if (!settings) return std::unexpected(settings.error());
  const Config& config = settings->config;

  metrics::ConfigureScrapes(*leases_, std::move(settings->scrape));

  const MetricsServer front{name_, version_, ChooseListenAddress(options.front, config),
                            ChooseMetricsPath(options.front, config)};
  // Asked for, TLS and authentication are not optional: a web configuration that cannot be used
  // ends the run here, before anything listens.
  WebSettings web;
  if (!config.web.config_file.empty()) {
    auto loaded = LoadWebConfig(config.web.config_file);
    if (!loaded) return std::unexpected(loaded.error());
    web = std::move(*loaded);
  }
  return Serve(front, web, settings->limits);
}

base::Status Exporter::Serve(const MetricsServer& front, const WebSettings& web, const ServingLimits& limits) {
  auto server = StartMetricsServer(front, router_, *registry_, web, limits);
  if (!server) return std::unexpected(server.error());
  auto listener = http::Listener::Listen(front.address);
  if (!listener) return std::unexpected(listener.error());
  server_.emplace(std::move(*server));
  return server_->Serve(*listener);
}

}  // namespace exporter
