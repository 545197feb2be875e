// The server's time-outs and limits as the web section of the configuration file sets them.
#pragma once

#include <cstddef>

#include "base/error.hpp"
#include "http/server.hpp"

namespace exporter {

struct WebConfig;

struct ServingLimits {
  http::Timeouts timeouts;          // readHeaderTimeout, idleTimeout, writeTimeout
  std::size_t max_connections = 0;  // maxConnections; 0: none
  std::size_t max_requests = 0;     // maxRequests, scrapes served at once; 0: none
};

// The limits of the web section, checked and converted in one step; an error names the key of a
// negative value: "web.maxRequests must not be negative".
[[nodiscard]] base::Result<ServingLimits> ServingLimitsOf(const WebConfig& web);

}  // namespace exporter
