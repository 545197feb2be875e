#include "exporter/server.hpp"

#include "exporter/favicon.hpp"
#include "exporter/routes.hpp"
#include "exporter/scrape_route.hpp"
#include "http/diagnostics.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "logger/logger.hpp"

namespace exporter {

base::Status MetricsServer::Start() const {
  // Refused before anything is registered or logged: such a path can never be served.
  if (auto st = CheckMetricsPath(metrics_path); !st) return st;
  http::Router& router = http::DefaultRouter();
  // The run sequence registers the diagnostics route at process start; make sure it exists
  // even when this server is started some other way.
  if (!router.Has(http::diagnostics::kPath)) {
    if (auto st = http::diagnostics::Register(router); !st) return st;
  }
  if (auto st = RegisterRoutes(router, *this, MakeScrapeHandler(), std::string(kIconPath)); !st) return st;
  logger::Infof("启动指标服务器于 {}，指标路径：{}", address, metrics_path);
  return http::ListenAndServe(address, router.AsHandler());
}

base::Status StartMetricsServer(std::string name, std::string version, std::string address, std::string metrics_path) {
  const MetricsServer server{std::move(name), std::move(version), std::move(address), std::move(metrics_path)};
  return server.Start();
}

}  // namespace exporter
