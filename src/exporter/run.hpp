// The running program's one owner: the metrics registry, the router, the lease source and the
// server, and the run sequence that hands each part what it uses.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "exporter/server.hpp"
#include "http/listener.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "metrics/lease_source.hpp"
#include "prom/registry.hpp"

namespace exporter {

class Exporter {
 public:
  // Makes the parts: the registry (holding the process metrics), an empty router and an empty
  // lease source. Nothing is registered or logged yet. revision and branch say what the binary was
  // built from, for the build information.
  Exporter(std::string name, std::string version, std::string revision = "unknown", std::string branch = "unknown");
  Exporter(const Exporter&) = delete;
  Exporter& operator=(const Exporter&) = delete;
  // Stops the server, if one was started, before the parts it serves go.
  ~Exporter() = default;

  // Start-up, in order: the lease metrics (two lines on standard error, before the command line
  // is read) over the lease source, the build information, the diagnostics route.
  [[nodiscard]] base::Status Register();

  // The run sequence: parses argv into option values, sets up the logger and the lease source,
  // loads the configuration file and serves until serving fails. Returns the exit status: that of
  // a parse that ends the run (help, version, a refused command line), that of the one-shot pool
  // report when the options ask for it instead of serving, otherwise 1 after writing the error that
  // ended the run to standard error.
  [[nodiscard]] int Run(int argc, const char* const* argv);

 private:
  [[nodiscard]] base::Status RunSequence(int argc, const char* const* argv, std::optional<int>& exit_status);
  // Registers the routes, logs a start line for each address (front.address is the first), listens
  // on each address unless listeners are given (sockets handed over) and serves on all of them.
  [[nodiscard]] base::Status Serve(const MetricsServer& front, const std::vector<std::string>& addresses,
                                   std::vector<http::Listener> listeners, const WebSettings& web,
                                   const ServingLimits& limits);

  std::string name_;
  std::string version_;
  std::string revision_;
  std::string branch_;
  std::unique_ptr<prom::Registry> registry_;
  http::Router router_;
  std::shared_ptr<metrics::LeaseSource> leases_;  // shared with the lease collector in registry_
  std::optional<http::Server> server_;            // declared last: stopped first
};

}  // namespace exporter
