// Glue between the HTTP front and the Prometheus exposition layer.
#pragma once

#include <cstddef>
#include <memory>

#include "base/error.hpp"
#include "http/message.hpp"
#include "prom/registry.hpp"
#include "prom/scrape_handler.hpp"

namespace exporter {

// The scrape handler over registry, as an HTTP handler; its two own metrics are registered in
// registry too. Beyond max_requests
// scrapes at once (0: no limit), from the start of one to the last byte of its reply, a scrape is
// answered 503 and counted under that code.
[[nodiscard]] http::Handler MakeScrapeHandler(prom::Registry& registry, std::size_t max_requests = 0);

// The same over a handler made already (so that other routes can share its limit); a failed one
// answers every scrape 500 with its error.
[[nodiscard]] http::Handler ScrapeRoute(const base::Result<std::shared_ptr<prom::ScrapeHandler>>& made);

}  // namespace exporter
