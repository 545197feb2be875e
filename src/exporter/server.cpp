#include "exporter/server.hpp"

#include "exporter/favicon.hpp"
#include "exporter/pools_routes.hpp"
#include "exporter/routes.hpp"
#include "exporter/scrape_route.hpp"
#include "exporter/secure_serving.hpp"
#include "http/diagnostics.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "logger/logger.hpp"
#include "prom/registry.hpp"

namespace exporter {

base::Status MetricsServer::Start(const WebSettings& web, const ServingLimits& limits) const {
  // Refused before anything is registered or logged: such a path can never be served.
  if (auto st = CheckMetricsPath(metrics_path); !st) return st;
  http::Router& router = http::DefaultRouter();
  auto serving = Secure(web, router.AsHandler());
  if (!serving) return std::unexpected(serving.error());
  serving->options.timeouts = limits.timeouts;
  serving->options.max_connections = limits.max_connections;
  // The run sequence registers the diagnostics route at process start; make sure it exists
  // even when this server is started some other way.
  if (!router.Has(http::diagnostics::kPath)) {
    if (auto st = http::diagnostics::Register(router); !st) return st;
  }
  // One handler, so that the pool pages share the scrapes' limit: they gather the same registry.
  const auto scrapes = prom::ScrapeHandler::New(prom::DefaultRegistry(), prom::DefaultRegistry(), limits.max_requests);
  if (auto st = RegisterRoutes(router, *this, ScrapeRoute(scrapes), std::string(kIconPath)); !st) return st;
  if (auto st = RegisterPoolsRoutes(router, name, scrapes ? *scrapes : nullptr); !st) return st;
  logger::Infof("启动指标服务器于 {}，指标路径：{}", address, metrics_path);
  if (!web.path.empty()) logger::Infof("{}", SecurityLine(web));
  return http::ListenAndServe(address, std::move(serving->handler), std::move(serving->options));
}

base::Status StartMetricsServer(std::string name, std::string version, std::string address, std::string metrics_path,
                                const WebSettings& web, const ServingLimits& limits) {
  const MetricsServer server{std::move(name), std::move(version), std::move(address), std::move(metrics_path)};
  return server.Start(web, limits);
}

}  // namespace exporter
