#include "exporter/serving_limits.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace exporter {

base::Status CheckServingLimits(const WebConfig& web) {
  const std::pair<const char*, std::int64_t> values[] = {
      {"readHeaderTimeout", web.read_header_timeout}, {"idleTimeout", web.idle_timeout},
      {"writeTimeout", web.write_timeout},            {"maxRequests", web.max_requests},
      {"maxConnections", web.max_connections},
  };
  for (const auto& [key, value] : values) {
    if (value < 0) return base::Fail("web." + std::string(key) + " must not be negative");
  }
  return {};
}

ServingLimits LimitsOf(const WebConfig& web) {
  ServingLimits limits;
  limits.timeouts.read_header = std::chrono::nanoseconds(web.read_header_timeout);
  limits.timeouts.idle = std::chrono::nanoseconds(web.idle_timeout);
  limits.timeouts.write = std::chrono::nanoseconds(web.write_timeout);
  limits.max_connections = static_cast<std::size_t>(web.max_connections);
  limits.max_requests = static_cast<std::size_t>(web.max_requests);
  return limits;
}

}  // namespace exporter
