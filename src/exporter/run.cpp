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
#include "http/socket_activation.hpp"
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
  logger::SetFormat(options.front.log_format);
  logger::SetLevel(options.front.log_level);
  logger::Debugf("调试模式已启用");

  metrics::InitDHCPDInfo(*leases_, options.lease_source);

  logger::Infof("{}", version_text);

  auto settings = LoadConfig(options.front.config);
  if (!settings) return std::unexpected(settings.error());
  const Config& config = settings->config;

  metrics::ConfigureScrapes(*leases_, std::move(settings->scrape));

  // Sockets handed over are taken while this is still the only thread (taking them removes the
  // variables that pass them); their bound addresses are what the start lines name.
  std::vector<http::Listener> listeners;
  std::vector<std::string> addresses;
  if (options.front.systemd_socket) {
    auto activated = http::ActivatedListeners();
    if (!activated) return std::unexpected(activated.error());
    listeners = std::move(*activated);
    for (const http::Listener& l : listeners) addresses.push_back(l.address());
  } else {
    addresses = ChooseListenAddresses(options.front, config);
  }
  const MetricsServer front{name_, version_, addresses.front(), ChooseMetricsPath(options.front, config)};
  // Asked for, TLS and authentication are not optional: a web configuration that cannot be used
  // ends the run here, before anything listens.
  WebSettings web;
  if (const std::string web_config = ChooseWebConfigFile(options.front, config); !web_config.empty()) {
    auto loaded = LoadWebConfig(web_config);
    if (!loaded) return std::unexpected(loaded.error());
    web = std::move(*loaded);
  }
  return Serve(front, addresses, std::move(listeners), web, settings->limits);
}

base::Status Exporter::Serve(const MetricsServer& front, const std::vector<std::string>& addresses,
                             std::vector<http::Listener> listeners, const WebSettings& web,
                             const ServingLimits& limits) {
  auto server = StartMetricsServer(front, router_, *registry_, web, limits);
  if (!server) return std::unexpected(server.error());
  // One start line for each further address, in the form of the first.
  for (std::size_t i = 1; i < addresses.size(); ++i) LogStartLine(addresses[i], front.metrics_path);
  if (listeners.empty()) {
    for (const std::string& address : addresses) {
      auto listener = http::Listener::Listen(address);
      if (!listener) return std::unexpected(listener.error());
      listeners.push_back(std::move(*listener));
    }
  }
  server_.emplace(std::move(*server));
  return server_->Serve(listeners);
}

}  // namespace exporter
