// Runs the parser over the program's option table with a fixed environment.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/app.hpp"
#include "program_options.hpp"

namespace cli_test {

struct Run {
  cli::Outcome outcome;
  ProgramOptions values;
};

inline Run Parse(const std::vector<std::string>& args, std::optional<std::string> columns = "80",
                 std::optional<int> stderr_width = std::nullopt) {
  cli::App app;
  Run run;
  DeclareProgramOptions(app, run.values);
  const cli::Environment env{"tarnwick", std::move(columns), stderr_width, std::nullopt};
  run.outcome = app.Parse(args, env);
  return run;
}

}  // namespace cli_test
