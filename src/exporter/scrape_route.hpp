// Glue between the HTTP front and the Prometheus exposition layer.
#pragma once

#include <cstddef>

#include "http/message.hpp"

namespace exporter {

// The scrape handler over the process-wide default registry, as an HTTP handler. Its two own
// metrics are registered in that registry the first time this is called. Beyond max_requests
// scrapes at once (0: no limit), from the start of one to the last byte of its reply, a scrape is
// answered 503 and counted under that code.
[[nodiscard]] http::Handler MakeScrapeHandler(std::size_t max_requests = 0);

}  // namespace exporter
