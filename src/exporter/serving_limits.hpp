// The server's time-outs and limits as the web section of the configuration file sets them.
#pragma once

#include <cstddef>

#include "base/error.hpp"
#include "exporter/config.hpp"
#include "http/server.hpp"

namespace exporter {

struct ServingLimits {
  http::Timeouts timeouts;          // readHeaderTimeout, idleTimeout, writeTimeout
  std::size_t max_connections = 0;  // maxConnections; 0: none
  std::size_t max_requests = 0;     // maxRequests, scrapes served at once; 0: none
};

// An error naming the key when a value is negative: "web.maxRequests must not be negative".
[[nodiscard]] base::Status CheckServingLimits(const WebConfig& web);

// The limits of a checked web section.
[[nodiscard]] ServingLimits LimitsOf(const WebConfig& web);

}  // namespace exporter
