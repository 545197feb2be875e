// The registry: collectors registered once, gathered into sorted, checked families per scrape.
#pragma once

#include <memory>
#include <mutex>

#include "base/error.hpp"
#include "prom/collector.hpp"
#include "prom/family.hpp"

namespace prom {

class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Describes the collector and adds it. Fails, registering nothing, when a descriptor is invalid
  // ("descriptor %s is invalid: %v"), when a descriptor's name and constant labels are already
  // taken ("descriptor %s already exists with the same fully-qualified name and const label
  // values"), when one name comes with other label names or help ("a previously registered
  // descriptor with the same fully-qualified name as %s has different label names or a different
  // help string"), or when a collector with the same descriptors is already registered
  // ("duplicate metrics collector registration attempted").
  [[nodiscard]] base::Status Register(std::shared_ptr<Collector> collector);
  // As Register, but when a collector with the same descriptors is already there, returns that
  // one instead of failing; otherwise returns the collector given.
  [[nodiscard]] base::Result<std::shared_ptr<Collector>> RegisterOrExisting(std::shared_ptr<Collector> collector);
  // Removes a registered collector; false when it was not registered.
  bool Unregister(const Collector& collector);

  // Collects every collector, one after another in registration order, into families: by name,
  // samples sorted by label values, empty families left out. Checks the samples: a repeated
  // sample, a sample whose help, type or label names differ from its family's, a descriptor the
  // collector did not describe, a wrong number of label values. The first of several identical
  // samples is kept, later ones are left out; one failure gives its own text, several give
  // "%d error(s) occurred:" and "\n* " before each text, in the order found. Safe to call from
  // several threads at once.
  [[nodiscard]] Gathered Gather() const;

 private:
  struct State;
  [[nodiscard]] base::Status RegisterImpl(std::shared_ptr<Collector> collector, std::shared_ptr<Collector>* existing);

  mutable std::mutex mu_;               // guards state_ (the pointer; what it points to never changes)
  std::shared_ptr<const State> state_;  // replaced, never changed, so a gather can hold on to it
};

// The program's registry as it starts: holding the process metrics. Its owner registers the rest.
[[nodiscard]] std::unique_ptr<Registry> NewDefaultRegistry();

}  // namespace prom
