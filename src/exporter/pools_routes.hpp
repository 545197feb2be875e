// The pool pages: "/pools" (HTML), "/pools.json" and "/pools.csv", each from one gather of the
// registry that the metrics path serves, so they show what a scrape of it shows.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "http/message.hpp"
#include "http/router.hpp"
#include "prom/registry.hpp"
#include "prom/scrape_handler.hpp"

namespace exporter {

inline constexpr std::string_view kPoolsPagePath = "/pools";
inline constexpr std::string_view kPoolsJsonPath = "/pools.json";
inline constexpr std::string_view kPoolsCsvPath = "/pools.csv";

// Registers the three routes on router, over registry (which must outlive the routes). Each
// gathers while it holds one of limiter's places, as a
// scrape does (no limiter: no limit); beyond the limit it answers 503 like a scrape. program names
// the page. GET and HEAD only; other methods get 405.
[[nodiscard]] base::Status RegisterPoolsRoutes(http::Router& router, std::string program, prom::Registry& registry,
                                               std::shared_ptr<prom::ScrapeHandler> limiter);

}  // namespace exporter
