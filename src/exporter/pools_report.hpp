// The one-shot pool report: read the lease file once, print the pool table, and answer as a
// monitoring plugin does when thresholds are given.
#pragma once

#include <string_view>

#include "exporter/options.hpp"
#include "metrics/lease_source.hpp"
#include "prom/registry.hpp"

namespace exporter {

// Whether the options ask for the report (or give its thresholds, which only it reads).
[[nodiscard]] bool WantsPoolsReport(const PoolsReportOptions& options);

// Sets up the store of leases and the configuration file's pools as the server would, gathers
// registry (which holds the lease metrics over leases) once and prints the table in the asked form on standard output;
// with thresholds, one status line first. Log lines go to standard error, warnings and errors only (everything with
// --debug). Returns the exit status: 0 ok, 1 warning, 2 critical, 3 unknown (the lease file could not be read, no pool
// is counted, or the report's options are wrong; a threshold given without --pools.report is an error of the command
// line, 1).
[[nodiscard]] int RunPoolsReport(std::string_view name, const Options& options, metrics::LeaseSource& leases,
                                 prom::Registry& registry);

}  // namespace exporter
