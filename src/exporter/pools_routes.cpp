/*
 * Builds the three pool routes from one wrapper. The wrapper refuses methods other than GET and
 * HEAD and takes a place from the shared scrape limiter. It then gathers the registry into a pool
 * table and hands it to a renderer that sets the body and content headers for one form. Because
 * every route gets the same limiter, pool pages and scrapes count against one limit.
 */
#include "exporter/pools_routes.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "http/error_reply.hpp"
#include "pools/data_forms.hpp"
#include "pools/html_page.hpp"
#include "pools/table.hpp"
#include "prom/registry.hpp"

namespace exporter {
namespace {

using Render = std::function<void(const pools::PoolTable&, http::Response&)>;

// Current wall-clock time as fractional seconds since the epoch, the time base TableOf takes.
double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// registry is captured by reference and must outlive the returned handler; limiter and render are
// moved in.
http::Handler PoolsHandler(prom::Registry& registry, std::shared_ptr<prom::ScrapeHandler> limiter, Render render) {
  return [&registry, limiter = std::move(limiter), render = std::move(render)](const http::Request& request,
                                                                               http::Response& response) {
    // Other methods get 405, with an Allow header naming the two accepted ones.
    if (request.method != "GET" && request.method != "HEAD") {
      response.SetHeader("Allow", "GET, HEAD");
      http::PlainError(response, 405, "405 method not allowed");
      return;
    }
    // Held until the table is rendered: the gather is what the limit guards.
    std::optional<prom::ScrapeHandler::Place> place;
    if (limiter) {
      // The place lives in the optional until the lambda returns, so it is released only after the
      // table is rendered.
      place.emplace(limiter->Reserve());
      if (!place->admitted()) {
        // The refusal is the limiter's own reply, so an over-limit pool request looks the same as
        // an over-limit scrape.
        const prom::ScrapeReply refused = limiter->LimitReply();
        response.status = refused.status;
        response.SetHeader("Content-Type", refused.content_type);
        response.SetHeader("X-Content-Type-Options", "nosniff");
        response.body = refused.body;
        return;
      }
    }
    // Every request gathers afresh; nothing is cached between requests.
    render(pools::TableOf(registry.Gather(), NowSeconds()), response);
    // Figures of this moment: never to be kept by a cache.
    response.SetHeader("Cache-Control", "no-store");
    response.SetHeader("X-Content-Type-Options", "nosniff");
  };
}

}  // namespace

base::Status RegisterPoolsRoutes(http::Router& router, std::string program, prom::Registry& registry,
                                 std::shared_ptr<prom::ScrapeHandler> limiter) {
  // program is moved into the page renderer, and each of the three handlers holds its own copy of
  // the limiter pointer.
  auto page =
      PoolsHandler(registry, limiter, [program = std::move(program)](const pools::PoolTable& t, http::Response& r) {
        r.SetHeader("Content-Type", "text/html; charset=utf-8");
        r.SetHeader("Content-Security-Policy", pools::PageSecurityPolicy());
        r.SetHeader("Referrer-Policy", "no-referrer");
        r.body = pools::RenderPage(t, program);
      });
  auto json = PoolsHandler(registry, limiter, [](const pools::PoolTable& t, http::Response& r) {
    r.SetHeader("Content-Type", "application/json; charset=utf-8");
    r.body = pools::RenderJson(t);
  });
  auto csv = PoolsHandler(registry, limiter, [](const pools::PoolTable& t, http::Response& r) {
    // header=present tells CSV readers that the first row holds the column names.
    r.SetHeader("Content-Type", "text/csv; charset=utf-8; header=present");
    r.body = pools::RenderCsv(t);
  });
  // Registration stops at the first failure, and routes registered before it stay on the router.
  if (auto st = router.Handle(kPoolsPagePath, std::move(page)); !st) return st;
  if (auto st = router.Handle(kPoolsJsonPath, std::move(json)); !st) return st;
  return router.Handle(kPoolsCsvPath, std::move(csv));
}

}  // namespace exporter
