#include "prom/process_collector.hpp"
#include "prom/registry.hpp"

namespace prom {

Registry& DefaultRegistry() {
  // Never destroyed: scrapes on other threads may still gather while the process exits.
  static Registry* const kRegistry = [] {
    auto* r = new Registry();
    (void)r->Register(NewProcessCollector());  // fixed, valid descriptors: cannot fail
    return r;
  }();
  return *kRegistry;
}

}  // namespace prom
