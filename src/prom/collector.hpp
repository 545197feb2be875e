// The collector interface: what a source of metrics implements and what the registry hands it.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "prom/desc.hpp"
#include "prom/kept_samples.hpp"

namespace prom {

// Receives the descriptors of a collector when it is registered.
class DescSink {
 public:
  virtual void Describe(const DescPtr& desc) = 0;

 protected:
  ~DescSink() = default;
};

// One sample made ahead of handing it over (see NewConstMetric).
struct ConstMetric {
  DescPtr desc;
  ValueType type = ValueType::kGauge;
  double value = 0;
  std::vector<std::string> label_values;  // in the order of desc->variable_labels()
};

// Receives the samples of a collector while it collects. Samples are taken in as they come, so a
// collector may hand over any number of them without holding them itself.
class MetricSink {
 public:
  // One sample of `desc`, label values in the order of desc.variable_labels(). A sample whose
  // number of label values does not match is not taken; the gather then fails with an
  // "inconsistent label cardinality" error. Label values that are not valid UTF-8 have each
  // invalid sequence replaced by U+FFFD.
  virtual void Emit(const Desc& desc, ValueType type, double value, std::span<const std::string_view> label_values) = 0;
  // A failure to collect; the gather reports it with the others.
  virtual void Error(base::Error error) = 0;

  void Emit(const Desc& desc, ValueType type, double value, std::initializer_list<std::string_view> label_values) {
    Emit(desc, type, value, std::span<const std::string_view>(label_values.begin(), label_values.size()));
  }
  void Emit(const Desc& desc, ValueType type, double value) {
    Emit(desc, type, value, std::span<const std::string_view>());
  }
  void Emit(const ConstMetric& m);
  // Every sample of desc at once, sorted and distinct as KeptSamples keeps them (label values in
  // label-name order). What it publishes is what emitting them one by one would; a sink that
  // gathers takes them as they are.
  virtual void EmitSorted(const Desc& desc, ValueType type, SortedSamples samples);

 protected:
  ~MetricSink() = default;
};

class Collector {
 public:
  virtual ~Collector() = default;
  // Hands over every descriptor the collector may use. Called once, at registration; a collector
  // that describes nothing is accepted without checks of its samples.
  virtual void Describe(DescSink& sink) const = 0;
  // Hands over the current samples. Called once per gather, possibly by several gathers at once.
  virtual void Collect(MetricSink& sink) = 0;
};

// A sample checked ahead: fails with "inconsistent label cardinality: expected %d label values but
// got %d in []string{…}" when the number of label values does not match the descriptor.
[[nodiscard]] base::Result<ConstMetric> NewConstMetric(DescPtr desc, ValueType type, double value,
                                                       std::vector<std::string> label_values = {});

// The error text a sample with the wrong number of label values yields.
[[nodiscard]] std::string CardinalityError(std::size_t expected, std::span<const std::string_view> values);

}  // namespace prom
