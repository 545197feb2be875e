// A metric sink that keeps every sample it is handed, for looking at one collector's output.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "prom/collector.hpp"
#include "prom/family.hpp"

struct Sample {
  std::string name;
  double value;
  std::vector<std::string> labels;
};

class SampleSink final : public prom::MetricSink {
 public:
  void Emit(const prom::Desc& desc, prom::ValueType, double value, std::span<const std::string_view> labels) override {
    samples.push_back({desc.fq_name(), value, {labels.begin(), labels.end()}});
  }
  void Error(base::Error e) override { errors.push_back(e.message); }
  using prom::MetricSink::Emit;

  // The value of the one unlabelled sample of that name; fails the test when there is not exactly one.
  double Value(std::string_view name) const {
    const Sample* found = nullptr;
    int n = 0;
    for (const auto& s : samples) {
      if (s.name == name) found = &s, ++n;
    }
    EXPECT_EQ(n, 1) << name;
    return found != nullptr ? found->value : -1;
  }
  std::vector<Sample> All(std::string_view name) const {
    std::vector<Sample> out;
    for (const auto& s : samples) {
      if (s.name == name) out.push_back(s);
    }
    return out;
  }

  // What a gather published: every sample of every family, label values in label-name order,
  // and the gather's error.
  static SampleSink FromGathered(const prom::Gathered& g) {
    SampleSink sink;
    for (const auto& f : g.families) {
      for (const auto& s : f.samples) {
        prom::LabelCursor cursor = g.Labels(f, s);
        Sample out{f.name, s.value, {}};
        for (std::size_t i = 0; i < f.label_names.size(); ++i) out.labels.emplace_back(cursor.Next());
        sink.samples.push_back(std::move(out));
      }
    }
    if (g.error) sink.errors.push_back(g.error->message);
    return sink;
  }

  std::vector<Sample> samples;
  std::vector<std::string> errors;
};

// labels -> value for every sample of one family, label values joined by '|' in the order of their
// names; fails the test when two samples have the same labels.
inline std::map<std::string, double> Family(const SampleSink& s, std::string_view name) {
  std::map<std::string, double> out;
  for (const Sample& x : s.All(name)) {
    std::string key;
    for (std::size_t i = 0; i < x.labels.size(); ++i) key += (i == 0 ? "" : "|") + x.labels[i];
    EXPECT_TRUE(out.emplace(key, x.value).second) << name << " repeats " << key;
  }
  return out;
}
