#include "exporter/server.hpp"

#include "exporter/favicon.hpp"
#include "exporter/pools_routes.hpp"
#include "exporter/routes.hpp"
#include "exporter/scrape_route.hpp"
#include "exporter/secure_serving.hpp"
#include "logger/logger.hpp"

namespace exporter {

void LogStartLine(const std::string& address, const std::string& metrics_path) {
  logger::Infof("启动指标服务器于 {}，指标路径：{}", address, metrics_path);
}

base::Result<http::Server> StartMetricsServer(const MetricsServer& server, http::Router& router,
                                              prom::Registry& registry, const WebSettings& web,
                                              const ServingLimits& limits) {
  // Refused before anything is registered or logged: such a path can never be served.
  if (auto st = CheckMetricsPath(server.metrics_path); !st) return std::unexpected(st.error());
  auto serving = Secure(web, router.AsHandler());
  if (!serving) return std::unexpected(serving.error());
  serving->options.timeouts = limits.timeouts;
  serving->options.max_connections = limits.max_connections;
  // One handler, so that the pool pages share the scrapes' limit: they gather the same registry.
  const auto scrapes = prom::ScrapeHandler::New(registry, registry, limits.max_requests);
  if (auto st = RegisterRoutes(router, server, ScrapeRoute(scrapes), std::string(kIconPath)); !st) {
    return std::unexpected(st.error());
  }
  if (auto st = RegisterPoolsRoutes(router, server.name, registry, scrapes ? *scrapes : nullptr); !st) {
    return std::unexpected(st.error());
  }
  LogStartLine(server.address, server.metrics_path);
  if (!web.path.empty()) logger::Infof("{}", SecurityLine(web));
  return http::Server(std::move(serving->handler), std::move(serving->options));
}

}  // namespace exporter
