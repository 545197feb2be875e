#include "prom/collector.hpp"

#include <utility>

#include "base/utf8.hpp"
#include "prom/quote.hpp"

namespace prom {

void MetricSink::Emit(const ConstMetric& m) {
  std::vector<std::string_view> values(m.label_values.begin(), m.label_values.end());
  Emit(*m.desc, m.type, m.value, values);
}

std::string CardinalityError(std::size_t expected, std::span<const std::string_view> values) {
  return "inconsistent label cardinality: expected " + std::to_string(expected) + " label values but got " +
         std::to_string(values.size()) + " in " + GoStringSlice(values);
}

base::Result<ConstMetric> NewConstMetric(DescPtr desc, ValueType type, double value,
                                         std::vector<std::string> label_values) {
  if (!desc) return base::Fail("no descriptor");
  if (desc->error()) return base::Fail(desc->error()->text());
  if (label_values.size() != desc->variable_labels().size()) {
    const std::vector<std::string_view> views(label_values.begin(), label_values.end());
    return base::Fail(CardinalityError(desc->variable_labels().size(), views));
  }
  for (auto& v : label_values) {
    if (!base::utf8::Valid(v)) v = base::utf8::Sanitize(v);
  }
  return ConstMetric{std::move(desc), type, value, std::move(label_values)};
}

}  // namespace prom
