// The run sequence: parse the command line, set up logging and the lease source, load the
// configuration file, and serve.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "metrics/lease_source.hpp"

namespace exporter {

// Parses argv into option values, sets up the logger and the store of leases (which the lease
// collector already reads), loads the configuration file and serves. Returns only when the server
// stops, with its error (or a refused metrics path or web configuration). Asked for the one-shot
// pool report instead, prints it and returns its exit status.
[[nodiscard]] base::Result<int> Run(std::string_view name, std::string_view version, int argc, const char* const* argv,
                               metrics::LeaseSource& leases);

}  // namespace exporter
