/*
 * Resolve maps each descriptor to a family and caches, per collector, whether its samples are
 * rejected. Emit packs accepted label values into the gather's arena, while EmitSorted adopts a
 * whole sorted list together with its own arena. Adopted records stay apart until another sample
 * joins their family, and then Unkeep copies them in. Finish sorts and deduplicates the remaining
 * families, drops empty ones, orders them by name and folds the errors into one.
 */
#include "prom/intake.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "prom/encode.hpp"
#include "prom/label_record.hpp"
#include "prom/quote.hpp"
#include "prom/sample_sort.hpp"

namespace prom {

// Cached kUnregistered decisions depend on the previous collector's checked flag, so the cache and
// the last-descriptor shortcut are dropped before each collector.
void Intake::Begin(bool checked) {
  checked_ = checked;
  cache_.clear();
  last_desc_ = nullptr;
}

void Intake::Emit(const Desc& desc, ValueType type, double value, std::span<const std::string_view> values) {
  if (&desc != last_desc_ || type != last_type_) Resolve(desc, type);
  // Checked before OrderLabels, which indexes values by each label's source position and would
  // read past a short span.
  if (values.size() != desc.variable_labels().size()) {
    AddError(CardinalityError(desc.variable_labels().size(), values));
    return;
  }
  const LabelSizes sizes = OrderLabels(desc, values, ordered_, sanitized_);
  if (reject_ != Reject::kNone) {
    AddError(RejectText(desc, type, value));
    return;
  }

  Family& f = g_.families[family_];
  // Records adopted from EmitSorted lie in another arena; they are copied into the gather's arena
  // before a new sample joins them.
  if (f.kept_arena) Unkeep(f);
  Sample s = PackLabels(g_.arena, ordered_, sizes.record_bytes);
  s.value = value;
  f.samples.push_back(s);
  f.label_bytes += sizes.label_bytes;
  f.metric_bytes += sizes.metric_bytes;
}

void Intake::EmitSorted(const Desc& desc, ValueType type, SortedSamples samples) {
  if (&desc != last_desc_ || type != last_type_) Resolve(desc, type);
  // Otherwise the samples go through the base class: on rejection, an empty list, a family that
  // already has samples, or a family fed by a descriptor that does not publish repeats once.
  if (reject_ != Reject::kNone || samples.samples.empty() || !g_.families[family_].samples.empty() ||
      !publish_once_[family_]) {
    MetricSink::EmitSorted(desc, type, std::move(samples));
    return;
  }
  Family& f = g_.families[family_];
  f.samples = std::move(samples.samples);
  f.kept_arena = std::move(samples.arena);
  f.label_bytes = samples.label_bytes;
  f.metric_bytes = samples.metric_bytes;
  sorted_[family_] = true;
}

void Intake::Unkeep(Family& f) {
  // Each record's size runs from its start to the end of its last value, or is the single byte
  // PackLabels reserves when there are no labels; the sort key is rebuilt on the same walk.
  for (Sample& s : f.samples.Own()) {
    LabelCursor labels(f.kept_arena->At(s.block, s.offset));
    std::size_t size = 0;
    SortKey key;
    std::string_view last;
    for (std::size_t i = 0; i < f.label_names.size(); ++i) {
      last = labels.Next();
      key.Value(last);
    }
    const char* from = f.kept_arena->At(s.block, s.offset);
    size = f.label_names.empty() ? 1 : static_cast<std::size_t>(last.data() + last.size() - from);
    std::memcpy(g_.arena.Allocate(size, s.block, s.offset), from, size);
    s.key = key.key();
  }
  f.kept_arena.reset();
  // The copied samples now need sorting with later ones; the family's index is its place in
  // g_.families.
  sorted_[static_cast<std::size_t>(&f - g_.families.data())] = false;
}

void Intake::Error(base::Error error) { AddError(std::move(error.message)); }

void Intake::Finish() {
  for (std::size_t i = 0; i < g_.families.size(); ++i) {
    if (!sorted_[i]) SortAndDeduplicate(g_.families[i], publish_once_[i]);
  }
  std::erase_if(g_.families, [](const Family& f) { return f.samples.empty(); });
  std::sort(g_.families.begin(), g_.families.end(), [](const Family& a, const Family& b) { return a.name < b.name; });
  if (errors_.empty()) return;
  // Errors sort by arena position, then by arrival, so they read in collection order; several are
  // counted and listed, while a single one keeps its own text.
  std::sort(errors_.begin(), errors_.end(), [](const PendingError& a, const PendingError& b) {
    return a.pos != b.pos ? a.pos < b.pos : a.seq < b.seq;
  });
  if (errors_.size() == 1) {
    g_.error = base::Error(std::move(errors_.front().text));
    return;
  }
  std::string text = std::to_string(errors_.size()) + " error(s) occurred:";
  for (const auto& e : errors_) text += "\n* " + e.text;
  g_.error = base::Error(std::move(text));
}

void Intake::Resolve(const Desc& desc, ValueType type) {
  last_desc_ = &desc;
  last_type_ = type;
  // A hit also needs the same type, so one descriptor emitted as two types resolves separately.
  if (const auto it = cache_.find(&desc); it != cache_.end() && it->second.type == type) {
    reject_ = it->second.reject;
    family_ = it->second.family;
    return;
  }
  reject_ = Reject::kNone;
  family_ = 0;
  if (desc.error()) {
    reject_ = Reject::kInvalid;
  } else if (checked_ && !registered_.contains(desc.id())) {
    reject_ = Reject::kUnregistered;
  } else if (const auto it = by_name_.find(desc.fq_name()); it == by_name_.end()) {
    family_ = g_.families.size();
    Family& f = g_.families.emplace_back();
    f.name = desc.fq_name();
    f.help = desc.help();
    f.type = type;
    f.label_names = desc.label_names();
    by_name_.emplace(f.name, family_);
    publish_once_.push_back(desc.repeats() == Repeats::kPublishOnce);
    sorted_.push_back(false);
  } else {
    family_ = it->second;
    const Family& f = g_.families[family_];
    // A known name must match help, type and label names; the first mismatch decides the
    // rejection.
    if (f.help != desc.help()) {
      reject_ = Reject::kHelp;
    } else if (f.type != type) {
      reject_ = Reject::kType;
    } else if (f.label_names != desc.label_names()) {
      reject_ = Reject::kLabels;
    } else if (desc.repeats() != Repeats::kPublishOnce) {
      // One descriptor that does not publish repeats once makes the whole family report repeats,
      // so its adopted samples move into the arena.
      publish_once_[family_] = false;
      if (f.kept_arena) Unkeep(g_.families[family_]);
    }
  }
  cache_[&desc] = Resolution{type, reject_, family_};
}

std::string Intake::RejectText(const Desc& desc, ValueType type, double value) const {
  if (reject_ == Reject::kInvalid) return desc.error()->text();
  std::string metric;
  AppendCompactMetric(metric, desc.label_names(), ordered_, type, value);
  const Family& f = g_.families[family_];
  switch (reject_) {
    case Reject::kUnregistered:
      return "collected metric " + desc.fq_name() + " " + metric + " with unregistered descriptor " + desc.String();
    case Reject::kHelp:
      return "collected metric " + desc.fq_name() + " " + metric + " has help " + GoQuote(desc.help()) +
             " but should have " + GoQuote(f.help);
    case Reject::kType: {
      const std::string_view what = f.type == ValueType::kCounter ? "a Counter"
                                    : f.type == ValueType::kGauge ? "a Gauge"
                                                                  : "Untyped";
      return "collected metric " + desc.fq_name() + " " + metric + " should be " + std::string(what);
    }
    case Reject::kLabels:
      return "collected metric " + desc.fq_name() + " " + metric +
             " has label dimensions inconsistent with previously collected metrics in the same metric family";
    default: return {};
  }
}

// Errors raised while emitting sit at the arena's current end, so they sort after samples packed
// before them; seq breaks ties.
void Intake::AddError(std::string text) { errors_.push_back({g_.arena.End(), errors_.size(), std::move(text)}); }

void Intake::SortAndDeduplicate(Family& f, bool publish_once) {
  SampleList::Vector& samples = f.samples.Own();
  SortSamples(samples, g_.arena, f.label_names.size());
  // Repeated samples: keep the first collected, drop the rest.
  std::size_t kept = 0;
  for (const Sample& s : samples) {
    // SortSamples marks each sample equal to an earlier one with kRepeatedSample; the rest are
    // compacted in place, in order.
    if (s.key == kRepeatedSample) {
      DropRepeated(f, s, publish_once);
    } else {
      samples[kept++] = s;
    }
  }
  samples.resize(kept);
}

void Intake::DropRepeated(Family& f, const Sample& s, bool publish_once) {
  if (!publish_once) {
    std::string text = "collected metric " + GoQuote(f.name) + " { ";
    AppendCompactMetric(text, f.label_names, g_.Labels(s), f.type, s.value);
    text += "} was collected before with the same name and label values";
    // Positioned at the repeated sample's record, so this error sorts among those raised when the
    // sample was emitted.
    errors_.push_back({g_.arena.Position(s.block, s.offset), errors_.size(), std::move(text)});
  }
  // The family's sizes counted the sample in; count it out again.
  const LabelSizes sizes = MeasureLabels(g_.Labels(s), f.label_names);
  f.label_bytes -= sizes.label_bytes;
  f.metric_bytes -= sizes.metric_bytes;
}

}  // namespace prom
