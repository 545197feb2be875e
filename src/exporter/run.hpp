// The run sequence: parse the command line, set up logging and the lease source, load the
// configuration file, and serve.
#pragma once

#include <string_view>

#include "base/error.hpp"

namespace exporter {

// Returns only when the server stops, with its error (or a refused metrics path).
[[nodiscard]] base::Status Run(std::string_view name, std::string_view version, int argc, const char* const* argv);

}  // namespace exporter
