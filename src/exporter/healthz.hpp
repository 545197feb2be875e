// The health check at "/healthz": a fixed JSON document while the process can answer HTTP.
#pragma once

#include <string>
#include <string_view>

#include "exporter/server.hpp"
#include "http/message.hpp"

namespace exporter {

// {"status":"ok","message":"<name> is running normally."} and a line feed, JSON-escaped.
[[nodiscard]] std::string HealthzBody(std::string_view name);

// The handler of "/healthz": every method gets 200 with the body above, "application/json".
[[nodiscard]] http::Handler HealthzHandler(const MetricsServer& server);

}  // namespace exporter
