// A collector made of a list of descriptors and a lambda, for collecting whatever a test needs.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "prom/collector.hpp"

class FuncCollector final : public prom::Collector {
 public:
  explicit FuncCollector(std::function<void(prom::MetricSink&)> collect) : collect_(std::move(collect)) {}
  FuncCollector(std::vector<prom::DescPtr> descs, std::function<void(prom::MetricSink&)> collect)
      : descs_(std::move(descs)), collect_(std::move(collect)) {}
  void Describe(prom::DescSink& sink) const override {
    for (const auto& d : descs_) sink.Describe(d);
  }
  void Collect(prom::MetricSink& sink) override { collect_(sink); }

 private:
  std::vector<prom::DescPtr> descs_;
  std::function<void(prom::MetricSink&)> collect_;
};
