// The HTTP front: the metrics server record and its start.
#pragma once

#include <string>

#include "base/error.hpp"
#include "exporter/serving_limits.hpp"
#include "exporter/web_config.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "prom/registry.hpp"

namespace exporter {

struct MetricsServer {
  std::string name;
  std::string version;
  std::string address;
  std::string metrics_path;
};

// Registers the front's routes on router (the scrape over registry, which also takes the scrape
// handler's own metrics, and the pool pages over the same registry within the scrapes' limit),
// logs the start line (and, with a web configuration, a line that says what it turns on) and
// returns the server that serves router's routes with TLS and authentication as web asks and the
// time-outs and limits of limits; the caller listens on server.address and serves. Fails, before
// anything is registered or logged, on a refused metrics path or a certificate, key or hash of web
// that cannot be used.
// The start line: "启动指标服务器于 <address>，指标路径：<path>".
void LogStartLine(const std::string& address, const std::string& metrics_path);

[[nodiscard]] base::Result<http::Server> StartMetricsServer(const MetricsServer& server, http::Router& router,
                                                            prom::Registry& registry, const WebSettings& web = {},
                                                            const ServingLimits& limits = {});

}  // namespace exporter
