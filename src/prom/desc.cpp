/*
 * Validates metric and label names and builds immutable descriptors through NewDesc, which records
 * any problem in the descriptor's error rather than failing. NewDesc sorts the constant labels,
 * checks the name, each label name and each constant value, and rejects a name used twice. It then
 * derives the merged, sorted label order with each label's source, and the id and shape strings
 * that are compared across descriptors. String renders a descriptor for messages, using the same
 * quoting as the errors.
 */
#include "prom/desc.hpp"

#include <algorithm>
#include <set>

#include "base/utf8.hpp"
#include "prom/quote.hpp"

namespace prom {

namespace {

// Letters and underscore only; the metric name check adds ':' separately.
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view TypeName(ValueType t) {
  switch (t) {
    case ValueType::kCounter: return "counter";
    case ValueType::kGauge: return "gauge";
    case ValueType::kUntyped: return "untyped";
  }
  // Reached only for a value outside the enumerators, which is then named untyped.
  return "untyped";
}

bool IsValidMetricName(std::string_view name) noexcept {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // Digits pass only after the first byte, so "9a" fails while "a9" and ":a" pass.
    if (!(IsAlpha(c) || c == ':' || (i > 0 && IsDigit(c)))) return false;
  }
  return true;
}

bool IsValidLabelName(std::string_view name) noexcept {
  // The leading "__" is refused before the byte scan, so "__name" fails even though each of its
  // bytes is allowed.
  if (name.empty() || name.starts_with("__")) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!(IsAlpha(c) || (i > 0 && IsDigit(c)))) return false;
  }
  return true;
}

std::string BuildFQName(std::string_view ns, std::string_view subsystem, std::string_view name) {
  // An empty name gives an empty result even when ns or subsystem are set, and IsValidMetricName
  // later refuses it.
  if (name.empty()) return {};
  std::string out;
  // Empty parts add no separator: ("", "http", "requests") gives "http_requests".
  for (const std::string_view part : {ns, subsystem, name}) {
    if (part.empty()) continue;
    if (!out.empty()) out.push_back('_');
    out.append(part);
  }
  return out;
}

std::string Desc::String() const {
  std::string consts;
  // Constant labels come out in name order because NewDesc sorted them.
  for (const auto& [name, value] : const_labels_) {
    if (!consts.empty()) consts.push_back(',');
    consts += name + "=" + GoQuote(value);
  }
  std::string vars;
  for (const auto& name : variable_labels_) {
    if (!vars.empty()) vars.push_back(',');
    vars += name;
  }
  return "Desc{fqName: " + GoQuote(fq_name_) + ", help: " + GoQuote(help_) + ", constLabels: {" + consts +
         "}, variableLabels: {" + vars + "}}";
}

DescPtr NewDesc(std::string fq_name, std::string help, std::vector<std::string> variable_labels, Labels const_labels,
                Repeats repeats) {
  std::shared_ptr<Desc> d(new Desc());
  d->repeats_ = repeats;
  d->fq_name_ = std::move(fq_name);
  d->help_ = std::move(help);
  d->variable_labels_ = std::move(variable_labels);
  // Sorting pairs orders them by name, then value; String, the duplicate scan, id and shape all
  // read this order.
  std::sort(const_labels.begin(), const_labels.end());
  d->const_labels_ = std::move(const_labels);

  const auto fail = [&](std::string text) {
    d->error_ = base::Error(std::move(text));
    // A failed descriptor is returned with error set and with label_names, label_sources, id and
    // shape left empty.
    return d;
  };
  if (!IsValidMetricName(d->fq_name_)) return fail(GoQuote(d->fq_name_) + " is not a valid metric name");
  std::set<std::string_view> seen;
  for (const auto& [name, value] : d->const_labels_) {
    if (!IsValidLabelName(name)) {
      return fail(GoQuote(name) + " is not a valid label name for metric " + GoQuote(d->fq_name_));
    }
    if (!base::utf8::Valid(value)) return fail("label value " + GoQuote(value) + " is not valid UTF-8");
    seen.insert(name);
  }
  for (const auto& name : d->variable_labels_) {
    if (!IsValidLabelName(name)) {
      return fail(GoQuote(name) + " is not a valid label name for metric " + GoQuote(d->fq_name_));
    }
    seen.insert(name);
  }
  // The set keeps each name once, so a repeat within either list or across both makes it smaller
  // than the total: constant "a" plus variable "a" gives 1 against 2.
  if (seen.size() != d->const_labels_.size() + d->variable_labels_.size()) {
    return fail("duplicate label names in constant and variable labels for metric " + GoQuote(d->fq_name_));
  }

  // Samples carry their labels sorted by name; remember where each value comes from.
  struct Entry {
    std::string_view name;
    int source;
  };
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < d->const_labels_.size(); ++i) {
    // Constant i maps to -1 - i so that it never collides with variable index 0: constant env with
    // variables code and method sorts to code, env, method, with sources 0, -1, 1.
    entries.push_back({d->const_labels_[i].first, -1 - static_cast<int>(i)});
  }
  for (std::size_t i = 0; i < d->variable_labels_.size(); ++i) {
    entries.push_back({d->variable_labels_[i], static_cast<int>(i)});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  for (const auto& e : entries) {
    d->label_names_.emplace_back(e.name);
    d->label_sources_.push_back(e.source);
  }

  // Identity: the name and the constant label values. Shape: help and the label names, with the
  // variable ones marked so a constant and a variable label of one name do not look alike.
  d->id_ = d->fq_name_;
  // The separator bytes never occur in a valid ASCII name or in UTF-8 values, so distinct label
  // sets cannot run together into one id.
  for (const auto& [name, value] : d->const_labels_) d->id_ += '\xff' + name + '\xfe' + value;
  d->shape_ = d->help_;
  for (const auto& [name, value] : d->const_labels_) d->shape_ += '\xff' + name;
  // A sorted copy makes variable labels given in another order yield the same shape; the "$" marks
  // each one as variable.
  std::vector<std::string> vars = d->variable_labels_;
  std::sort(vars.begin(), vars.end());
  for (const auto& name : vars) d->shape_ += "\xff$" + name;
  return d;
}

}  // namespace prom
