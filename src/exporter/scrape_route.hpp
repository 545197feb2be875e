// Glue between the HTTP front and the Prometheus exposition layer.
#pragma once

#include "http/message.hpp"

namespace exporter {

// The scrape handler over the process-wide default registry, as an HTTP handler. Its two own
// metrics are registered in that registry the first time this is called.
[[nodiscard]] http::Handler MakeScrapeHandler();

}  // namespace exporter
