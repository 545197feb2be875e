#include "exporter/healthz.hpp"

#include "http/json.hpp"

namespace exporter {

std::string HealthzBody(std::string_view name) {
  std::string body = "{\"status\":";
  http::AppendJSONString(body, "ok");
  body += ",\"message\":";
  http::AppendJSONString(body, std::string(name) + " is running normally.");
  body += "}\n";
  return body;
}

http::Handler HealthzHandler(const MetricsServer& server) {
  // The body depends only on the name, which never changes once the server is made.
  return [body = HealthzBody(server.name)](const http::Request&, http::Response& response) {
    response.SetHeader("Content-Type", "application/json");
    response.status = 200;
    response.body = body;
  };
}

}  // namespace exporter
