// The HTTP front: the metrics server record and its start.
#pragma once

#include <string>

#include "base/error.hpp"

namespace exporter {

struct MetricsServer {
  std::string name;
  std::string version;
  std::string address;
  std::string metrics_path;

  // Registers the routes on the process-wide router, logs the start line, then listens and
  // serves; returns only with the error that ended serving (or a refused metrics path).
  [[nodiscard]] base::Status Start() const;
};

// Registers the routes, logs the start line and serves until the listener fails.
[[nodiscard]] base::Status StartMetricsServer(std::string name, std::string version, std::string address,
                                              std::string metrics_path);

}  // namespace exporter
