// The HTTP front: the metrics server record and its start.
#pragma once

#include <string>

#include "base/error.hpp"
#include "exporter/serving_limits.hpp"
#include "exporter/web_config.hpp"

namespace exporter {

struct MetricsServer {
  std::string name;
  std::string version;
  std::string address;
  std::string metrics_path;

  // Registers the routes on the process-wide router, logs the start line, then listens and
  // serves, with TLS and authentication as web asks (a line after the start line says which)
  // and the time-outs and limits of limits; returns only with the error that ended serving, a
  // refused metrics path, or a certificate, key or hash of web that cannot be used.
  [[nodiscard]] base::Status Start(const WebSettings& web = {}, const ServingLimits& limits = {}) const;
};

// Registers the routes, logs the start line and serves until the listener fails.
[[nodiscard]] base::Status StartMetricsServer(std::string name, std::string version, std::string address,
                                              std::string metrics_path, const WebSettings& web = {},
                                              const ServingLimits& limits = {});

}  // namespace exporter
