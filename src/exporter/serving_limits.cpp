/*
 * Turns the web section's time-outs and request and connection limits into ServingLimits, refusing
 * the first negative value by its key.
 */
#include "exporter/serving_limits.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "exporter/config.hpp"

namespace exporter {
namespace {

// Zero passes, because only values below zero are refused.
base::Status NotNegative(const char* key, std::int64_t value) {
  if (value < 0) return base::Fail("web." + std::string(key) + " must not be negative");
  return {};
}

}  // namespace

base::Result<ServingLimits> ServingLimitsOf(const WebConfig& web) {
  // Checked in the order of the section's keys, so that the first bad one is named.
  const std::pair<const char*, std::int64_t> values[] = {
      {"readHeaderTimeout", web.read_header_timeout.count()},
      {"idleTimeout", web.idle_timeout.count()},
      {"writeTimeout", web.write_timeout.count()},
      {"maxRequests", web.max_requests},
      {"maxConnections", web.max_connections},
  };
  for (const auto& [key, value] : values) {
    if (auto st = NotNegative(key, value); !st) return std::unexpected(st.error());
  }
  ServingLimits limits;
  limits.timeouts.read_header = web.read_header_timeout;
  limits.timeouts.idle = web.idle_timeout;
  limits.timeouts.write = web.write_timeout;
  // The casts come after the checks, so a negative value such as -1 can never wrap into a huge
  // size_t.
  limits.max_connections = static_cast<std::size_t>(web.max_connections);
  limits.max_requests = static_cast<std::size_t>(web.max_requests);
  return limits;
}

}  // namespace exporter
