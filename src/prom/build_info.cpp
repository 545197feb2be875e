/*
 * Publishes a gauge named <program>_build_info that is fixed at 1, with constant labels for the
 * branch, compiler, revision and version. RegisterOrExisting accepts an equal gauge that is
 * already registered, and any other registry error is handed back to the caller.
 */
#include "prom/build_info.hpp"

#include <string>

#include "prom/metric.hpp"

namespace prom {

// The compiler is chosen at compile time from its predefined macros, and its version is pasted in
// as a string literal.
std::string_view CompilerText() {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "g++ " __VERSION__;
#else
  return "unknown";
#endif
}

base::Status RegisterBuildInfo(Registry& registry, std::string_view program, const BuildFacts& facts) {
  Opts opts;
  opts.ns = std::string(program);
  opts.name = "build_info";
  opts.help = "A metric with a constant '1' value labeled by version, revision, branch and compiler from which " +
              std::string(program) + " was built.";
  opts.const_labels = {{"branch", std::string(facts.branch)},
                       {"compiler", std::string(CompilerText())},
                       {"revision", std::string(facts.revision)},
                       {"version", std::string(facts.version)}};
  auto gauge = NewGauge(opts);
  gauge->Set(1);
  auto registered = registry.RegisterOrExisting(gauge);
  // Only the error is passed on; the registered gauge itself is not returned.
  if (!registered) return std::unexpected(registered.error());
  return {};
}

}  // namespace prom
