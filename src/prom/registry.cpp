#include "prom/registry.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/utf8.hpp"
#include "prom/encode.hpp"
#include "prom/quote.hpp"

namespace prom {

struct Registry::State {
  struct Entry {
    std::shared_ptr<Collector> collector;
    std::string id;  // the collector's descriptor ids, sorted and joined; empty when unchecked
    std::vector<std::string> desc_ids;
  };
  std::vector<Entry> collectors;
  std::unordered_set<std::string> desc_ids;
  std::unordered_map<std::string, std::string> shape_by_name;
};

Registry::Registry() : state_(std::make_shared<State>()) {}
Registry::~Registry() = default;

namespace {

class DescCollector final : public DescSink {
 public:
  void Describe(const DescPtr& desc) override {
    if (desc) descs.push_back(desc);
  }
  std::vector<DescPtr> descs;
};

std::string JoinIds(const std::set<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += std::to_string(id.size()) + ":" + id;
  return out;
}

}  // namespace

base::Status Registry::RegisterImpl(std::shared_ptr<Collector> collector, std::shared_ptr<Collector>* existing) {
  if (!collector) return base::Fail("cannot register a null collector");
  DescCollector described;
  collector->Describe(described);

  const std::lock_guard lock(mu_);
  const State& old = *state_;
  std::set<std::string> new_ids;
  std::unordered_map<std::string, std::string> new_shapes;
  std::optional<std::string> duplicate_error;
  for (const auto& desc : described.descs) {
    if (desc->error()) return base::Fail("descriptor " + desc->String() + " is invalid: " + desc->error()->text());
    if (old.desc_ids.contains(desc->id()) && !duplicate_error) {
      duplicate_error = "descriptor " + desc->String() +
                        " already exists with the same fully-qualified name and const label values";
    }
    new_ids.insert(desc->id());
    if (auto it = old.shape_by_name.find(desc->fq_name()); it != old.shape_by_name.end()) {
      if (it->second != desc->shape()) {
        return base::Fail("a previously registered descriptor with the same fully-qualified name as " + desc->String() +
                          " has different label names or a different help string");
      }
    } else if (auto mine = new_shapes.find(desc->fq_name()); mine != new_shapes.end()) {
      if (mine->second != desc->shape()) {
        return base::Fail(
            "descriptors reported by collector have inconsistent label names or help strings for the same "
            "fully-qualified name, offending descriptor: " +
            desc->String());
      }
    } else {
      new_shapes.emplace(desc->fq_name(), desc->shape());
    }
  }

  auto next = std::make_shared<State>(old);
  State::Entry entry{collector, {}, {}};
  if (!new_ids.empty()) {
    entry.id = JoinIds(new_ids);
    for (const auto& e : old.collectors) {
      if (e.id == entry.id) {
        if (existing) {
          *existing = e.collector;
          return {};
        }
        return base::Fail("duplicate metrics collector registration attempted");
      }
    }
    if (duplicate_error) return base::Fail(*duplicate_error);
    entry.desc_ids.assign(new_ids.begin(), new_ids.end());
    next->desc_ids.insert(new_ids.begin(), new_ids.end());
    for (auto& [name, shape] : new_shapes) next->shape_by_name.emplace(name, std::move(shape));
  }
  next->collectors.push_back(std::move(entry));
  state_ = std::move(next);
  if (existing) *existing = std::move(collector);
  return {};
}

base::Status Registry::Register(std::shared_ptr<Collector> collector) {
  return RegisterImpl(std::move(collector), nullptr);
}

base::Result<std::shared_ptr<Collector>> Registry::RegisterOrExisting(std::shared_ptr<Collector> collector) {
  std::shared_ptr<Collector> result;
  if (auto st = RegisterImpl(std::move(collector), &result); !st) return std::unexpected(st.error());
  return result;
}

bool Registry::Unregister(const Collector& collector) {
  const std::lock_guard lock(mu_);
  auto next = std::make_shared<State>(*state_);
  const auto it = std::find_if(next->collectors.begin(), next->collectors.end(),
                               [&](const State::Entry& e) { return e.collector.get() == &collector; });
  if (it == next->collectors.end()) return false;
  // The shapes stay: one name keeps one set of labels and help for the life of the registry.
  for (const auto& id : it->desc_ids) next->desc_ids.erase(id);
  next->collectors.erase(it);
  state_ = std::move(next);
  return true;
}

namespace {

bool Ascii(std::string_view s) noexcept {
  unsigned char acc = 0;
  for (const char c : s) acc |= static_cast<unsigned char>(c);
  return acc < 0x80;
}

// Samples sort by their label values written as one byte string: each value's zero bytes doubled
// as 00 01, each value ended by 00 00. Comparing such strings orders the samples as comparing
// their values one by one does, and a sample keeps an eight-byte window of it as its sort key.
class SortKey {
 public:
  explicit SortKey(std::size_t skip = 0) noexcept : skip_(skip) {}
  void Value(std::string_view v) noexcept {
    for (const char c : v) {
      if (n_ >= 8) return;
      if (c == 0) {
        Put(0);
        Put(1);
      } else {
        Put(static_cast<unsigned char>(c));
      }
    }
    Put(0);
    Put(0);
  }
  [[nodiscard]] std::uint64_t key() const noexcept { return key_; }
  [[nodiscard]] bool full() const noexcept { return n_ >= 8; }

 private:
  void Put(unsigned char b) noexcept {
    if (skip_ > 0) {
      --skip_;
    } else if (n_ < 8) {
      key_ |= static_cast<std::uint64_t>(b) << (56 - 8 * n_++);
    }
  }
  std::size_t skip_;
  std::uint64_t key_ = 0;
  int n_ = 0;
};

// The window of a record's byte string starting at `depth`.
std::uint64_t KeyAt(LabelCursor labels, std::size_t n, std::size_t depth) noexcept {
  SortKey key(depth);
  for (std::size_t i = 0; i < n && !key.full(); ++i) key.Value(labels.Next());
  return key.key();
}

// Whether the record's byte string is no longer than `length`.
bool EncodedEndsBy(LabelCursor labels, std::size_t n, std::size_t length) noexcept {
  std::size_t total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view v = labels.Next();
    total += v.size() + 2 + static_cast<std::size_t>(std::count(v.begin(), v.end(), '\0'));
    if (total > length) return false;
  }
  return true;
}

struct PendingError {
  std::uint64_t pos;
  std::uint64_t seq;
  std::string text;
};

// The sink every collector of one gather writes into.
class Intake final : public MetricSink {
 public:
  Intake(Gathered& g, const std::unordered_set<std::string>& registered) : g_(g), registered_(registered) {}

  void Begin(bool checked) {
    checked_ = checked;
    cache_.clear();
    last_desc_ = nullptr;
  }

  void Emit(const Desc& desc, ValueType type, double value, std::span<const std::string_view> values) override {
    if (&desc != last_desc_ || type != last_type_) Resolve(desc, type);
    const auto& sources = desc.label_sources();
    if (values.size() != desc.variable_labels().size()) {
      AddError(CardinalityError(desc.variable_labels().size(), values));
      return;
    }
    ordered_.resize(sources.size());
    if (sanitized_.size() < sources.size()) sanitized_.resize(sources.size());
    std::size_t record = 0;
    std::size_t label_bytes = 0;
    std::size_t metric = kValueFieldSize;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      const int src = sources[i];
      std::string_view v = src >= 0 ? values[static_cast<std::size_t>(src)]
                                    : std::string_view(desc.const_labels()[static_cast<std::size_t>(-1 - src)].second);
      if (!Ascii(v) && !base::utf8::Valid(v)) {
        sanitized_[i] = base::utf8::Sanitize(v);
        v = sanitized_[i];
      }
      ordered_[i] = v;
      record += VarintSize(v.size()) + v.size();
      label_bytes += v.size();
      metric += LabelPairFieldSize(desc.label_names()[i].size(), v.size());
    }
    if (reject_ != Reject::kNone) {
      AddError(RejectText(desc, type, value));
      return;
    }

    Sample s{};
    char* p = g_.arena.Allocate(std::max<std::size_t>(record, 1), s.block, s.offset);
    SortKey key;
    for (const std::string_view v : ordered_) {
      std::size_t len = v.size();
      while (len >= 0x80) {
        *p++ = static_cast<char>((len & 0x7F) | 0x80);
        len >>= 7;
      }
      *p++ = static_cast<char>(len);
      if (!v.empty()) std::memcpy(p, v.data(), v.size());
      p += v.size();
      key.Value(v);
    }
    s.key = key.key();
    s.value = value;
    Family& f = g_.families[family_];
    f.samples.push_back(s);
    f.label_bytes += label_bytes;
    f.metric_bytes += 1 + VarintSize(metric) + metric;
  }

  void Error(base::Error error) override { AddError(std::move(error.message)); }

  // Sorts, drops repeated samples and empty families, and sets the error.
  void Finish() {
    for (Family& f : g_.families) SortAndDeduplicate(f);
    std::erase_if(g_.families, [](const Family& f) { return f.samples.empty(); });
    std::sort(g_.families.begin(), g_.families.end(),
              [](const Family& a, const Family& b) { return a.name < b.name; });
    if (errors_.empty()) return;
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

 private:
  enum class Reject { kNone, kInvalid, kUnregistered, kHelp, kType, kLabels };
  struct Resolution {
    ValueType type;
    Reject reject;
    std::size_t family;
  };

  void Resolve(const Desc& desc, ValueType type) {
    last_desc_ = &desc;
    last_type_ = type;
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
    } else {
      family_ = it->second;
      const Family& f = g_.families[family_];
      if (f.help != desc.help()) {
        reject_ = Reject::kHelp;
      } else if (f.type != type) {
        reject_ = Reject::kType;
      } else if (f.label_names != desc.label_names()) {
        reject_ = Reject::kLabels;
      }
    }
    cache_[&desc] = Resolution{type, reject_, family_};
  }

  std::string RejectText(const Desc& desc, ValueType type, double value) const {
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
      default:
        return {};
    }
  }

  void AddError(std::string text) { errors_.push_back({g_.arena.End(), errors_.size(), std::move(text)}); }

  // Sorts by the label values, byte-wise, the first collected first among equals; marks every
  // later one of equal samples kRepeat and the others kFirst in their key.
  static constexpr std::uint64_t kFirst = 0;
  static constexpr std::uint64_t kRepeat = 1;
  static constexpr std::size_t kRadixFrom = 2048;
  static constexpr std::size_t kAhead = 8;

  void Prefetch(const Sample& s) const noexcept { __builtin_prefetch(g_.arena.At(s.block, s.offset)); }

  // A stable least-significant-digit radix sort on the 64-bit key, sixteen bits at a time,
  // skipping digits that all keys share.
  static void RadixSortByKey(std::span<Sample> s) {
    constexpr int kDigits = 4;
    constexpr std::size_t kRadix = 1 << 16;
    std::vector<std::uint32_t> counts(kDigits * kRadix);
    for (const Sample& x : s) {
      for (int d = 0; d < kDigits; ++d) ++counts[d * kRadix + ((x.key >> (16 * d)) & 0xFFFF)];
    }
    std::vector<Sample, LargeAllocator<Sample>> scratch(s.size());
    std::span<Sample> from = s;
    std::span<Sample> to(scratch);
    for (int d = 0; d < kDigits; ++d) {
      std::uint32_t* c = counts.data() + d * kRadix;
      if (c[(s[0].key >> (16 * d)) & 0xFFFF] == s.size()) continue;
      std::uint32_t sum = 0;
      for (std::size_t i = 0; i < kRadix; ++i) sum += std::exchange(c[i], sum);
      for (const Sample& x : from) to[c[(x.key >> (16 * d)) & 0xFFFF]++] = x;
      std::swap(from, to);
    }
    if (from.data() != s.data()) std::copy(from.begin(), from.end(), s.begin());
  }

  void SortRange(std::span<Sample> s, std::size_t n, std::size_t depth) {
    const LabelArena& arena = g_.arena;
    if (depth == 0 && s.size() >= kRadixFrom) {
      // Samples are still in the order collected, which a stable sort keeps among equal keys.
      RadixSortByKey(s);
    } else {
      std::sort(s.begin(), s.end(), [&](const Sample& a, const Sample& b) {
        if (a.key != b.key) return a.key < b.key;
        return arena.Position(a.block, a.offset) < arena.Position(b.block, b.offset);
      });
    }
    for (std::size_t i = 0; i < s.size();) {
      std::size_t j = i + 1;
      while (j < s.size() && s[j].key == s[i].key) ++j;
      if (j - i == 1) {
        s[i].key = kFirst;
      } else if (EncodedEndsBy(g_.Labels(s[i]), n, depth + 8)) {
        // Equal windows that hold the whole encoding: the samples are equal.
        s[i].key = kFirst;
        for (std::size_t k = i + 1; k < j; ++k) s[k].key = kRepeat;
      } else {
        // Equal so far: order this run by the next eight bytes.
        for (std::size_t k = i; k < j; ++k) {
          if (k + kAhead < j) Prefetch(s[k + kAhead]);
          s[k].key = KeyAt(g_.Labels(s[k]), n, depth + 8);
        }
        SortRange(s.subspan(i, j - i), n, depth + 8);
      }
      i = j;
    }
  }

  void SortAndDeduplicate(Family& f) {
    const std::size_t n = f.label_names.size();
    SortRange(f.samples, n, 0);
    // Repeated samples: keep the first collected, reject the rest.
    std::size_t kept = 0;
    for (const Sample& s : f.samples) {
      if (s.key == kRepeat) {
        RejectRepeated(f, s);
      } else {
        f.samples[kept++] = s;
      }
    }
    f.samples.resize(kept);
  }

  void RejectRepeated(Family& f, const Sample& s) {
    std::string text = "collected metric " + GoQuote(f.name) + " { ";
    AppendCompactMetric(text, f.label_names, g_.Labels(s), f.type, s.value);
    text += "} was collected before with the same name and label values";
    errors_.push_back({g_.arena.Position(s.block, s.offset), errors_.size(), std::move(text)});
    std::size_t metric = kValueFieldSize;
    LabelCursor labels = g_.Labels(s);
    for (const auto& name : f.label_names) {
      const std::string_view v = labels.Next();
      metric += LabelPairFieldSize(name.size(), v.size());
      f.label_bytes -= v.size();
    }
    f.metric_bytes -= 1 + VarintSize(metric) + metric;
  }

  Gathered& g_;
  const std::unordered_set<std::string>& registered_;
  bool checked_ = false;
  const Desc* last_desc_ = nullptr;
  ValueType last_type_ = ValueType::kGauge;
  Reject reject_ = Reject::kNone;
  std::size_t family_ = 0;
  std::unordered_map<const Desc*, Resolution> cache_;
  std::unordered_map<std::string, std::size_t> by_name_;
  std::vector<std::string_view> ordered_;
  std::vector<std::string> sanitized_;
  std::vector<PendingError> errors_;
};

}  // namespace

Gathered Registry::Gather() const {
  std::shared_ptr<const State> state;
  {
    const std::lock_guard lock(mu_);
    state = state_;
  }
  Gathered g;
  Intake intake(g, state->desc_ids);
  for (const auto& entry : state->collectors) {
    intake.Begin(!entry.id.empty());
    entry.collector->Collect(intake);
  }
  intake.Finish();
  return g;
}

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
