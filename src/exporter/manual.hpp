// The man page's text beyond the options: its summary, description, configuration keys (from the
// reference table of config_keys.hpp), pools, files, examples and cross-references.
#pragma once

#include "cli/app.hpp"

namespace exporter {

void DescribeManual(cli::App& app);

}  // namespace exporter
