// A program with the exporter's option table, for tests that need a real executable (completion
// scripts call the program back).
#include <cstdio>

#include "cli/app.hpp"
#include "program_options.hpp"

int main(int argc, char** argv) {
  cli_test::ProgramOptions options;
  cli::App app;
  cli_test::DeclareProgramOptions(app, options);
  if (const auto status = cli::ParseProcessArgs(app, argc, argv)) return *status;
  std::printf("config=%s debug=%d\n", options.config.c_str(), options.debug ? 1 : 0);
  return 0;
}
