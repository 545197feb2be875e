/*
 * Holds the shared parts of the collector interface. Emit(ConstMetric) lends a prepared sample's
 * owned strings as views to the virtual Emit. EmitSorted turns samples stored in label-name order
 * back into variable-label order through the descriptor's label_sources, then emits them one at a
 * time. NewConstMetric checks the descriptor and the label count before building a sample, and
 * repairs label values that are not valid UTF-8.
 */
#include "prom/collector.hpp"

#include <utility>

#include "base/utf8.hpp"
#include "prom/quote.hpp"

namespace prom {

void MetricSink::Emit(const ConstMetric& m) {
  std::vector<std::string_view> values(m.label_values.begin(), m.label_values.end());
  Emit(*m.desc, m.type, m.value, values);
}

void MetricSink::EmitSorted(const Desc& desc, ValueType type, SortedSamples samples) {
  // Back from label-name order to the order of the variable labels.
  const auto& sources = desc.label_sources();
  // One buffer is reused for every sample; each slot is overwritten by the label that maps to it.
  std::vector<std::string_view> values(desc.variable_labels().size());
  for (const Sample& s : samples.samples) {
    LabelCursor labels(samples.arena->At(s.block, s.offset));
    for (const int src : sources) {
      const std::string_view v = labels.Next();
      // A negative source marks a stored label that is not a variable label, so it is read past
      // but not kept.
      if (src >= 0) values[static_cast<std::size_t>(src)] = v;
    }
    Emit(desc, type, s.value, values);
  }
}

std::string CardinalityError(std::size_t expected, std::span<const std::string_view> values) {
  return "inconsistent label cardinality: expected " + std::to_string(expected) + " label values but got " +
         std::to_string(values.size()) + " in " + GoStringSlice(values);
}

base::Result<ConstMetric> NewConstMetric(DescPtr desc, ValueType type, double value,
                                         std::vector<std::string> label_values) {
  if (!desc) return base::Fail("no descriptor");
  // A descriptor that failed to build passes its own error text on.
  if (desc->error()) return base::Fail(desc->error()->text());
  if (label_values.size() != desc->variable_labels().size()) {
    const std::vector<std::string_view> views(label_values.begin(), label_values.end());
    return base::Fail(CardinalityError(desc->variable_labels().size(), views));
  }
  for (auto& v : label_values) {
    // Only invalid values are replaced, so valid ones are not copied again.
    if (!base::utf8::Valid(v)) v = base::utf8::Sanitize(v);
  }
  return ConstMetric{std::move(desc), type, value, std::move(label_values)};
}

}  // namespace prom
