/*
 * Checks a metrics path against every path the router already uses and against its canonical form,
 * then registers the front's routes with the metrics path first.
 */
#include "exporter/routes.hpp"

#include "base/quote.hpp"
#include "exporter/favicon.hpp"
#include "exporter/healthz.hpp"
#include "exporter/landing_page.hpp"
#include "exporter/pools_routes.hpp"
#include "http/diagnostics.hpp"

namespace exporter {

base::Status CheckMetricsPath(std::string_view path) {
  constexpr std::string_view kPrefix = "指标路径无效: ";
  // An empty or relative path is refused before the reserved paths are compared.
  if (path.empty()) return base::Fail(std::string(kPrefix) + "路径为空");
  if (path.front() != '/') return base::Fail(std::string(kPrefix) + base::Quote(path) + " 不以 \"/\" 开头");
  // Only exact matches are refused, so "/pools/x" passes this loop.
  for (std::string_view taken : {std::string_view("/"), std::string_view("/healthz"), std::string_view("/favicon.ico"),
                                 http::diagnostics::kPath, kPoolsPagePath, kPoolsJsonPath, kPoolsCsvPath}) {
    if (path == taken) return base::Fail(std::string(kPrefix) + base::Quote(path) + " 已被其他路由占用");
  }
  // A path the router rewrites (repeated slashes, "." or "..") is redirected before any
  // handler runs, so a route on it would never be reached.
  if (const auto clean = http::CleanPath(path); clean != path) {
    return base::Fail(std::string(kPrefix) + base::Quote(path) + " 不是规范路径（应为 " + base::Quote(clean) + "）");
  }
  return {};
}

base::Status RegisterRoutes(http::Router& router, const MetricsServer& server, http::Handler scrape,
                            std::string icon_path) {
  // The path is checked before anything is registered, so a refused path leaves the router
  // untouched.
  if (auto st = CheckMetricsPath(server.metrics_path); !st) return st;
  // Each step returns the first failure; routes registered before it remain.
  if (auto st = router.Handle(server.metrics_path, std::move(scrape)); !st) return st;
  if (auto st = router.Handle("/healthz", HealthzHandler(server)); !st) return st;
  if (auto st = router.Handle("/", RootHandler(server)); !st) return st;
  return router.Handle("/favicon.ico", IconHandler(std::move(icon_path)));
}

}  // namespace exporter
