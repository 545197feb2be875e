// Metric descriptors: the name, help text and label names a collector promises to publish.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace prom {

// The kinds of sample this library publishes; the numbers are the data model's MetricType values.
enum class ValueType : std::uint8_t { kCounter = 0, kGauge = 1, kUntyped = 3 };

[[nodiscard]] std::string_view TypeName(ValueType t);  // "counter", "gauge", "untyped"

// What a gather does with a sample whose label values, after the UTF-8 repair, equal those of a
// sample collected before it in the same family.
enum class Repeats : std::uint8_t {
  kFail,         // leave it out and fail the gather: two series of one identity are a collector's bug
  kPublishOnce,  // leave it out quietly: the family publishes each identity once, the first collected
};

// Constant labels: name and value pairs fixed for every sample of a descriptor.
using Labels = std::vector<std::pair<std::string, std::string>>;

// [a-zA-Z_:][a-zA-Z0-9_:]*
[[nodiscard]] bool IsValidMetricName(std::string_view name) noexcept;
// [a-zA-Z_][a-zA-Z0-9_]* and not starting with "__", which is reserved for the server.
[[nodiscard]] bool IsValidLabelName(std::string_view name) noexcept;

// namespace_subsystem_name, leaving out the empty parts; empty when name is empty.
[[nodiscard]] std::string BuildFQName(std::string_view ns, std::string_view subsystem, std::string_view name);

class Desc {
 public:
  [[nodiscard]] const std::string& fq_name() const noexcept { return fq_name_; }
  [[nodiscard]] const std::string& help() const noexcept { return help_; }
  [[nodiscard]] const std::vector<std::string>& variable_labels() const noexcept { return variable_labels_; }
  // Sorted by name.
  [[nodiscard]] const Labels& const_labels() const noexcept { return const_labels_; }
  [[nodiscard]] Repeats repeats() const noexcept { return repeats_; }
  // Set when the descriptor is unusable; registering a collector that hands it over fails with it.
  [[nodiscard]] const std::optional<base::Error>& error() const noexcept { return error_; }

  // Desc{fqName: "…", help: "…", constLabels: {a="b"}, variableLabels: {x,y}}
  [[nodiscard]] std::string String() const;

  // Every label name, constant and variable, in the order samples carry them (sorted by name).
  [[nodiscard]] const std::vector<std::string>& label_names() const noexcept { return label_names_; }
  // For each entry of label_names(): the index of the variable label that supplies its value,
  // or -1 - i for the i-th constant label.
  [[nodiscard]] const std::vector<int>& label_sources() const noexcept { return label_sources_; }
  // Identity of the descriptor (name and constant label values) and of its shape (help and label
  // names); two descriptors of one name must agree on the shape.
  [[nodiscard]] const std::string& id() const noexcept { return id_; }
  [[nodiscard]] const std::string& shape() const noexcept { return shape_; }

 private:
  friend std::shared_ptr<const Desc> NewDesc(std::string, std::string, std::vector<std::string>, Labels, Repeats);
  Desc() = default;

  std::string fq_name_;
  std::string help_;
  std::vector<std::string> variable_labels_;
  Labels const_labels_;
  Repeats repeats_ = Repeats::kFail;
  std::optional<base::Error> error_;
  std::vector<std::string> label_names_;
  std::vector<int> label_sources_;
  std::string id_;
  std::string shape_;
};

using DescPtr = std::shared_ptr<const Desc>;

// Makes a descriptor. It never fails here: an invalid name or label is kept in error() and
// reported when the collector that owns the descriptor is registered. A family publishes repeated
// samples once only when every descriptor that fed it in a gather says kPublishOnce.
[[nodiscard]] DescPtr NewDesc(std::string fq_name, std::string help, std::vector<std::string> variable_labels,
                              Labels const_labels = {}, Repeats repeats = Repeats::kFail);

}  // namespace prom
