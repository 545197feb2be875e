// The front's route table: the metrics path, "/healthz", "/" and "/favicon.ico".
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "exporter/server.hpp"
#include "http/message.hpp"
#include "http/router.hpp"

namespace exporter {

// Refuses a metrics path the router could never hand to the scrape handler: empty, not an
// absolute path, not in canonical form, or the path of another route (the pool pages' among them).
[[nodiscard]] base::Status CheckMetricsPath(std::string_view path);

// Registers, in order: the metrics path with scrape, "/healthz", "/" and "/favicon.ico" (serving
// the file at icon_path). Fails on a metrics path CheckMetricsPath refuses.
[[nodiscard]] base::Status RegisterRoutes(http::Router& router, const MetricsServer& server, http::Handler scrape,
                                          std::string icon_path);

}  // namespace exporter
