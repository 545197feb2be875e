// The program's own option table, the one its run sequence declares, for tests of the parser, the
// help screen, the man page and the completions.
#pragma once

#include "cli/app.hpp"
#include "exporter/options.hpp"

namespace cli_test {

using ProgramOptions = exporter::CommandLine;

inline void DeclareProgramOptions(cli::App& app, ProgramOptions& o) {
  exporter::DeclareOptions(app, o);
  app.set_version("tarnwick version 1.0.0");
}

}  // namespace cli_test
