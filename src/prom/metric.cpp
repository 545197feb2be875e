/*
 * Implements counters, gauges and their labelled vectors; each collects itself by passing its
 * descriptor, type, value and label values to a MetricSink. A counter keeps whole increments
 * exactly in an integer atomic and the rest in a double atomic, summing both on read. A vector
 * repairs label values to valid UTF-8, then finds or makes the child for them under its mutex.
 */
#include "prom/metric.hpp"

#include <cmath>

#include "base/utf8.hpp"

namespace prom {

namespace {

std::vector<std::string_view> Views(const std::vector<std::string>& values) { return {values.begin(), values.end()}; }

DescPtr DescFromOpts(const Opts& opts, std::vector<std::string> label_names) {
  return NewDesc(BuildFQName(opts.ns, opts.subsystem, opts.name), opts.help, std::move(label_names), opts.const_labels);
}

}  // namespace

Counter::Counter(DescPtr desc, std::vector<std::string> label_values)
    : desc_(std::move(desc)), label_values_(std::move(label_values)) {}

void Counter::Add(double v) noexcept {
  // The negated test also rejects NaN, which fails every comparison.
  if (!(v >= 0)) return;
  // Whole increments stay exact in the integer part however large the count grows.
  if (v < 9007199254740992.0 && v == std::floor(v)) {
    // Below 2^53 (9007199254740992) every whole double converts exactly to the integer; 2.5 or
    // 1e20 take the else branch.
    whole_.fetch_add(static_cast<std::uint64_t>(v), std::memory_order_relaxed);
  } else {
    fraction_.fetch_add(v, std::memory_order_relaxed);
  }
}

double Counter::Value() const noexcept {
  return static_cast<double>(whole_.load(std::memory_order_relaxed)) + fraction_.load(std::memory_order_relaxed);
}

void Counter::Collect(MetricSink& sink) {
  const auto views = Views(label_values_);
  sink.Emit(*desc_, ValueType::kCounter, Value(), views);
}

Gauge::Gauge(DescPtr desc, std::vector<std::string> label_values)
    : desc_(std::move(desc)), label_values_(std::move(label_values)) {}

void Gauge::Collect(MetricSink& sink) {
  const auto views = Views(label_values_);
  sink.Emit(*desc_, ValueType::kGauge, Value(), views);
}

std::shared_ptr<Counter> NewCounter(const Opts& opts) { return std::make_shared<Counter>(DescFromOpts(opts, {})); }
std::shared_ptr<Gauge> NewGauge(const Opts& opts) { return std::make_shared<Gauge>(DescFromOpts(opts, {})); }

template <class M>
base::Result<std::shared_ptr<M>> MetricVec<M>::GetMetricWithLabelValues(std::span<const std::string_view> values) {
  // A count mismatch fails before any lookup, so no child is ever made with too few or too many
  // values.
  if (values.size() != desc_->variable_labels().size()) {
    return base::Fail(CardinalityError(desc_->variable_labels().size(), values));
  }
  std::vector<std::string> key;
  key.reserve(values.size());
  // key holds the repaired values, so the child created below carries the repaired label values
  // too.
  for (const auto v : values) key.push_back(base::utf8::Valid(v) ? std::string(v) : base::utf8::Sanitize(v));
  const std::lock_guard lock(mu_);
  auto it = children_.find(key);
  if (it == children_.end()) {
    auto child = std::make_shared<M>(desc_, key);
    it = children_.emplace(std::move(key), std::move(child)).first;
  }
  return it->second;
}

template <class M>
void MetricVec<M>::Collect(MetricSink& sink) {
  std::vector<std::shared_ptr<M>> children;
  {
    const std::lock_guard lock(mu_);
    children.reserve(children_.size());
    // Copying the pointers lets each child's Collect run after mu_ is released, so no sink call
    // happens under the vector's lock.
    for (const auto& [key, child] : children_) children.push_back(child);
  }
  for (const auto& child : children) child->Collect(sink);
}

template class MetricVec<Counter>;
template class MetricVec<Gauge>;

std::shared_ptr<CounterVec> NewCounterVec(const Opts& opts, std::vector<std::string> label_names) {
  return std::make_shared<CounterVec>(DescFromOpts(opts, std::move(label_names)));
}

std::shared_ptr<GaugeVec> NewGaugeVec(const Opts& opts, std::vector<std::string> label_names) {
  return std::make_shared<GaugeVec>(DescFromOpts(opts, std::move(label_names)));
}

}  // namespace prom
