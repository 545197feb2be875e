// Counters and gauges that keep their own value, alone or by label values.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "prom/collector.hpp"
#include "prom/desc.hpp"

namespace prom {

// Name parts and help of a counter or gauge; the full name joins the non-empty parts with "_".
struct Opts {
  std::string ns{};
  std::string subsystem{};
  std::string name{};
  std::string help{};
  Labels const_labels{};
};

// A cumulative count, safe to raise from several threads. It describes and collects itself.
class Counter final : public Collector {
 public:
  explicit Counter(DescPtr desc, std::vector<std::string> label_values = {});

  void Inc() noexcept { whole_.fetch_add(1, std::memory_order_relaxed); }
  // Adds v; a counter never goes down, so a negative or NaN v is ignored.
  void Add(double v) noexcept;
  [[nodiscard]] double Value() const noexcept;
  [[nodiscard]] const DescPtr& desc() const noexcept { return desc_; }

  void Describe(DescSink& sink) const override { sink.Describe(desc_); }
  void Collect(MetricSink& sink) override;

 private:
  DescPtr desc_;
  std::vector<std::string> label_values_;
  std::atomic<std::uint64_t> whole_{0};
  std::atomic<double> fraction_{0};
};

// A value that goes up and down, safe to change from several threads.
class Gauge final : public Collector {
 public:
  explicit Gauge(DescPtr desc, std::vector<std::string> label_values = {});

  void Set(double v) noexcept { value_.store(v, std::memory_order_relaxed); }
  void Inc() noexcept { Add(1); }
  void Dec() noexcept { Add(-1); }
  void Add(double v) noexcept { value_.fetch_add(v, std::memory_order_relaxed); }
  void Sub(double v) noexcept { Add(-v); }
  [[nodiscard]] double Value() const noexcept { return value_.load(std::memory_order_relaxed); }
  [[nodiscard]] const DescPtr& desc() const noexcept { return desc_; }

  void Describe(DescSink& sink) const override { sink.Describe(desc_); }
  void Collect(MetricSink& sink) override;

 private:
  DescPtr desc_;
  std::vector<std::string> label_values_;
  std::atomic<double> value_{0};
};

[[nodiscard]] std::shared_ptr<Counter> NewCounter(const Opts& opts);
[[nodiscard]] std::shared_ptr<Gauge> NewGauge(const Opts& opts);

// One counter or gauge per combination of label values, made on first use.
template <class M>
class MetricVec final : public Collector {
 public:
  explicit MetricVec(DescPtr desc) : desc_(std::move(desc)) {}

  // The child for these label values (in the order of the variable labels); fails when their
  // number does not match.
  [[nodiscard]] base::Result<std::shared_ptr<M>> GetMetricWithLabelValues(std::span<const std::string_view> values);
  [[nodiscard]] base::Result<std::shared_ptr<M>> GetMetricWithLabelValues(
      std::initializer_list<std::string_view> values) {
    return GetMetricWithLabelValues(std::span<const std::string_view>(values.begin(), values.size()));
  }
  [[nodiscard]] const DescPtr& desc() const noexcept { return desc_; }

  void Describe(DescSink& sink) const override { sink.Describe(desc_); }
  void Collect(MetricSink& sink) override;

 private:
  DescPtr desc_;
  std::mutex mu_;  // guards children_
  std::map<std::vector<std::string>, std::shared_ptr<M>> children_;
};

using CounterVec = MetricVec<Counter>;
using GaugeVec = MetricVec<Gauge>;

[[nodiscard]] std::shared_ptr<CounterVec> NewCounterVec(const Opts& opts, std::vector<std::string> label_names);
[[nodiscard]] std::shared_ptr<GaugeVec> NewGaugeVec(const Opts& opts, std::vector<std::string> label_names);

extern template class MetricVec<Counter>;
extern template class MetricVec<Gauge>;

}  // namespace prom
