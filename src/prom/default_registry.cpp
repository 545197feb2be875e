#include <cstdlib>

#include "prom/process_collector.hpp"
#include "prom/registry.hpp"

namespace prom {

std::unique_ptr<Registry> NewDefaultRegistry() {
  auto registry = std::make_unique<Registry>();
  // Fixed, valid descriptors in an empty registry: cannot fail.
  if (auto st = registry->Register(NewProcessCollector()); !st) std::abort();
  return registry;
}

}  // namespace prom
