/*
 * Keeps the registered collectors in a State that is never changed in place: each registration or
 * removal copies it, edits the copy and swaps the pointer under mu_, so Gather takes the pointer
 * under the lock and collects with no lock held. Registration has the collector describe itself
 * and fails on a descriptor error, a name whose shape differs from an earlier one, an identical
 * collector or a repeated descriptor id. Gather hands collectors, in registration order, to one
 * Intake.
 */
#include "prom/registry.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "prom/intake.hpp"

namespace prom {

struct Registry::State {
  struct Entry {
    std::shared_ptr<Collector> collector;
    std::string id;  // the collector's descriptor ids, sorted and joined; empty when unchecked
    std::vector<std::string> desc_ids;
  };
  std::vector<Entry> collectors;
  std::unordered_set<std::string> desc_ids;
  std::unordered_map<std::string, std::string> shape_by_name;
};

Registry::Registry() : state_(std::make_shared<State>()) {}
Registry::~Registry() = default;

namespace {

class DescCollector final : public DescSink {
 public:
  void Describe(const DescPtr& desc) override {
    if (desc) descs.push_back(desc);
  }
  std::vector<DescPtr> descs;
};

std::string JoinIds(const std::set<std::string>& ids) {
  std::string out;
  // The length prefix keeps joins distinct: {"ab","c"} gives "2:ab1:c" while {"a","bc"} gives
  // "1:a2:bc".
  for (const auto& id : ids) out += std::to_string(id.size()) + ":" + id;
  return out;
}

}  // namespace

base::Status Registry::RegisterImpl(std::shared_ptr<Collector> collector, std::shared_ptr<Collector>* existing) {
  if (!collector) return base::Fail("cannot register a null collector");
  DescCollector described;
  // Describe is called before mu_ is taken, so the collector's code does not run under the
  // registry lock here.
  collector->Describe(described);

  const std::lock_guard lock(mu_);
  const State& old = *state_;
  std::set<std::string> new_ids;
  std::unordered_map<std::string, std::string> new_shapes;
  std::optional<std::string> duplicate_error;
  for (const auto& desc : described.descs) {
    if (desc->error()) return base::Fail("descriptor " + desc->String() + " is invalid: " + desc->error()->text());
    // Only the first id clash is remembered, and it is reported after the same-collector check, so
    // re-registering an identical collector gets the duplicate-collector message or the existing
    // collector instead.
    if (old.desc_ids.contains(desc->id()) && !duplicate_error) {
      duplicate_error =
          "descriptor " + desc->String() + " already exists with the same fully-qualified name and const label values";
    }
    new_ids.insert(desc->id());
    // A name already registered must keep its shape; within this collector the first descriptor of
    // a name sets it.
    if (auto it = old.shape_by_name.find(desc->fq_name()); it != old.shape_by_name.end()) {
      if (it->second != desc->shape()) {
        return base::Fail("a previously registered descriptor with the same fully-qualified name as " + desc->String() +
                          " has different label names or a different help string");
      }
    } else if (auto mine = new_shapes.find(desc->fq_name()); mine != new_shapes.end()) {
      if (mine->second != desc->shape()) {
        return base::Fail(
            "descriptors reported by collector have inconsistent label names or help strings for the same "
            "fully-qualified name, offending descriptor: " +
            desc->String());
      }
    } else {
      new_shapes.emplace(desc->fq_name(), desc->shape());
    }
  }

  // The copy is built while old stays current, so a failing registration leaves the state
  // untouched.
  auto next = std::make_shared<State>(old);
  State::Entry entry{collector, {}, {}};
  // A collector that describes nothing gets an empty id: it is never matched as a duplicate and
  // its output goes unchecked.
  if (!new_ids.empty()) {
    entry.id = JoinIds(new_ids);
    for (const auto& e : old.collectors) {
      if (e.id == entry.id) {
        if (existing) {
          *existing = e.collector;
          return {};
        }
        return base::Fail("duplicate metrics collector registration attempted");
      }
    }
    if (duplicate_error) return base::Fail(*duplicate_error);
    entry.desc_ids.assign(new_ids.begin(), new_ids.end());
    next->desc_ids.insert(new_ids.begin(), new_ids.end());
    for (auto& [name, shape] : new_shapes) next->shape_by_name.emplace(name, std::move(shape));
  }
  next->collectors.push_back(std::move(entry));
  state_ = std::move(next);
  // On success RegisterOrExisting gets back the collector just registered.
  if (existing) *existing = std::move(collector);
  return {};
}

base::Status Registry::Register(std::shared_ptr<Collector> collector) {
  return RegisterImpl(std::move(collector), nullptr);
}

base::Result<std::shared_ptr<Collector>> Registry::RegisterOrExisting(std::shared_ptr<Collector> collector) {
  std::shared_ptr<Collector> result;
  if (auto st = RegisterImpl(std::move(collector), &result); !st) return std::unexpected(st.error());
  return result;
}

bool Registry::Unregister(const Collector& collector) {
  const std::lock_guard lock(mu_);
  auto next = std::make_shared<State>(*state_);
  // Matched by address, so only the very object registered is removed.
  const auto it = std::find_if(next->collectors.begin(), next->collectors.end(),
                               [&](const State::Entry& e) { return e.collector.get() == &collector; });
  if (it == next->collectors.end()) return false;
  // The shapes stay: one name keeps one set of labels and help for the life of the registry.
  for (const auto& id : it->desc_ids) next->desc_ids.erase(id);
  next->collectors.erase(it);
  state_ = std::move(next);
  return true;
}

Gathered Registry::Gather() const {
  std::shared_ptr<const State> state;
  {
    const std::lock_guard lock(mu_);
    state = state_;
  }
  Gathered g;
  // state keeps this snapshot alive until Gather returns, even if a registration swaps state_
  // meanwhile.
  Intake intake(g, state->desc_ids);
  for (const auto& entry : state->collectors) {
    intake.Begin(!entry.id.empty());
    entry.collector->Collect(intake);
  }
  intake.Finish();
  return g;
}

}  // namespace prom
