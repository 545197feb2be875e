// The sink every collector of one gather writes into: checks each sample against its family and
// the registered descriptors, packs its label values into the gather's arena, and at the end sorts
// the families, drops repeated samples (failing the gather, unless the family publishes them once)
// and sets the gather's error. Internal to the registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "prom/collector.hpp"
#include "prom/family.hpp"

namespace prom {

class Intake final : public MetricSink {
 public:
  // registered holds the ids of every descriptor the registry's collectors described.
  Intake(Gathered& g, const std::unordered_set<std::string>& registered) : g_(g), registered_(registered) {}

  // Before each collector: checked says whether its descriptors must be among the registered.
  void Begin(bool checked);

  void Emit(const Desc& desc, ValueType type, double value, std::span<const std::string_view> values) override;
  // Taken as they are, with their arena, into a family that has no samples yet and publishes
  // repeats once; otherwise one by one.
  void EmitSorted(const Desc& desc, ValueType type, SortedSamples samples) override;
  void Error(base::Error error) override;

  // Sorts, drops repeated samples and empty families, and sets the error.
  void Finish();

 private:
  enum class Reject { kNone, kInvalid, kUnregistered, kHelp, kType, kLabels };
  struct Resolution {
    ValueType type;
    Reject reject;
    std::size_t family;
  };
  struct PendingError {
    std::uint64_t pos;  // where in the arena it arose, so errors read in the order collected
    std::uint64_t seq;
    std::string text;
  };

  // Finds or makes the family of desc and decides whether its samples are taken.
  void Resolve(const Desc& desc, ValueType type);
  [[nodiscard]] std::string RejectText(const Desc& desc, ValueType type, double value) const;
  void AddError(std::string text);
  void SortAndDeduplicate(Family& f, bool publish_once);
  // Takes a repeated sample out of the family's sizes; reports it when the family fails on repeats.
  void DropRepeated(Family& f, const Sample& s, bool publish_once);
  // Packs a family's kept samples into the gather's arena, so that others can join them.
  void Unkeep(Family& f);

  Gathered& g_;
  const std::unordered_set<std::string>& registered_;
  bool checked_ = false;
  // The last descriptor seen and what was decided for it: collectors emit runs of one descriptor.
  const Desc* last_desc_ = nullptr;
  ValueType last_type_ = ValueType::kGauge;
  Reject reject_ = Reject::kNone;
  std::size_t family_ = 0;
  std::unordered_map<const Desc*, Resolution> cache_;
  std::unordered_map<std::string, std::size_t> by_name_;
  // Per family, in the order made: whether every descriptor that fed it publishes repeats once.
  std::vector<bool> publish_once_;
  // Per family: whether it holds only samples taken sorted and distinct, which need no sort.
  std::vector<bool> sorted_;
  std::vector<std::string_view> ordered_;  // the current sample's values in label-name order
  std::vector<std::string> sanitized_;
  std::vector<PendingError> errors_;
};

}  // namespace prom
