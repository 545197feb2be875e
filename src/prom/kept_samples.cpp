#include "prom/kept_samples.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/utf8.hpp"
#include "prom/sample_sort.hpp"

namespace prom {
namespace {

bool Ascii(std::string_view s) noexcept {
  unsigned char acc = 0;
  for (const char c : s) acc |= static_cast<unsigned char>(c);
  return acc < 0x80;
}

}  // namespace

KeptSamples::KeptSamples(DescPtr desc, std::size_t drop_from)
    : desc_(std::move(desc)), drop_from_(drop_from), arena_(std::make_shared<LabelArena>()) {}

void KeptSamples::Begin(std::size_t items, std::size_t kept) {
  if (kept == 0) {
    // Nothing is the same: start afresh rather than merge a whole gather into what was.
    sorted_.clear();
    label_bytes_.clear();
    metric_bytes_.clear();
    sample_of_.clear();
    arena_ = std::make_shared<LabelArena>();
  }
  if (kept < sample_of_.size()) sample_of_.resize(kept);
  sample_of_.resize(items, kNone);
  present_.assign(sorted_.size(), 0);
  new_items_.clear();
  new_samples_.clear();
  new_label_bytes_.clear();
  new_metric_bytes_.clear();
}

void KeptSamples::Pack(std::uint32_t item, std::span<const std::string_view> values) {
  // A reply still being written reads the arena: new records go to a copy of it.
  if (new_samples_.empty() && arena_.use_count() > 1) Rehome(false);
  const auto& sources = desc_->label_sources();
  ordered_.resize(sources.size());
  if (repaired_.size() < sources.size()) repaired_.resize(sources.size());
  std::size_t record = 0;
  std::uint32_t label_bytes = 0;
  std::uint32_t metric = kValueFieldSize;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const int src = sources[i];
    std::string_view v = src >= 0 ? values[static_cast<std::size_t>(src)]
                                  : std::string_view(desc_->const_labels()[static_cast<std::size_t>(-1 - src)].second);
    if (!Ascii(v) && !base::utf8::Valid(v)) {
      repaired_[i] = base::utf8::Sanitize(v);
      v = repaired_[i];
    }
    ordered_[i] = v;
    record += VarintSize(v.size()) + v.size();
    label_bytes += static_cast<std::uint32_t>(v.size());
    metric += static_cast<std::uint32_t>(LabelPairFieldSize(desc_->label_names()[i].size(), v.size()));
  }
  Sample s{};
  char* p = arena_->Allocate(std::max<std::size_t>(record, 1), s.block, s.offset);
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
  s.value = static_cast<double>(new_items_.size());
  new_items_.push_back(item);
  new_samples_.push_back(s);
  new_label_bytes_.push_back(label_bytes);
  new_metric_bytes_.push_back(metric);
}

int KeptSamples::Compare(const Sample& a, const Sample& b) const noexcept {
  LabelCursor x(arena_->At(a.block, a.offset));
  LabelCursor y(arena_->At(b.block, b.offset));
  for (std::size_t i = 0; i < desc_->label_names().size(); ++i) {
    // Byte-wise, as SortSamples orders them.
    if (const int c = x.Next().compare(y.Next()); c != 0) return c;
  }
  return 0;
}

void KeptSamples::Merge() {
  SortSamples(new_samples_, *arena_, desc_->label_names().size());
  std::vector<Sample> merged;
  merged.reserve(sorted_.size() + new_samples_.size());
  std::size_t at = 0;
  std::uint32_t last = kNone;
  for (const Sample& n : new_samples_) {
    const std::uint32_t item = new_items_[static_cast<std::size_t>(n.value)];
    if (n.key == kRepeatedSample) {
      // The same values as the sample before it, which is now known.
      sample_of_[item] = last;
      continue;
    }
    // Few new samples among many held: find each one's place rather than compare every one held.
    const auto from = sorted_.begin() + static_cast<std::ptrdiff_t>(at);
    const auto place = std::lower_bound(from, sorted_.end(), n, [&](const Sample& held, const Sample& x) {
      return Compare(held, x) < 0;
    });
    merged.insert(merged.end(), from, place);
    at = static_cast<std::size_t>(place - sorted_.begin());
    if (at < sorted_.size() && Compare(sorted_[at], n) == 0) {
      last = static_cast<std::uint32_t>(sorted_[at].key);  // held already; merged when passed
    } else {
      last = static_cast<std::uint32_t>(label_bytes_.size());
      const auto k = static_cast<std::size_t>(n.value);
      label_bytes_.push_back(new_label_bytes_[k]);
      metric_bytes_.push_back(new_metric_bytes_[k]);
      present_.push_back(0);
      merged.push_back(Sample{last, n.block, n.offset, 0});
    }
    sample_of_[item] = last;
    present_[last] = 1;
  }
  merged.insert(merged.end(), sorted_.begin() + static_cast<std::ptrdiff_t>(at), sorted_.end());
  sorted_ = std::move(merged);
}

void KeptSamples::Rehome(bool only_present) {
  auto fresh = std::make_shared<LabelArena>();
  std::vector<std::uint32_t> renumbered(only_present ? label_bytes_.size() : 0, kNone);
  std::vector<Sample> kept;
  kept.reserve(sorted_.size());
  std::vector<std::uint32_t> label_bytes, metric_bytes;
  std::vector<std::uint8_t> present;
  const std::size_t labels = desc_->label_names().size();
  for (const Sample& s : sorted_) {
    const auto id = static_cast<std::uint32_t>(s.key);
    if (only_present && present_[id] == 0) continue;
    const char* from = arena_->At(s.block, s.offset);
    LabelCursor cursor(from);
    std::string_view last;
    for (std::size_t i = 0; i < labels; ++i) last = cursor.Next();
    const std::size_t size = labels == 0 ? 1 : static_cast<std::size_t>(last.data() + last.size() - from);
    Sample moved = s;
    std::memcpy(fresh->Allocate(size, moved.block, moved.offset), from, size);
    if (only_present) {
      renumbered[id] = static_cast<std::uint32_t>(kept.size());
      moved.key = kept.size();
      label_bytes.push_back(label_bytes_[id]);
      metric_bytes.push_back(metric_bytes_[id]);
      present.push_back(1);
    }
    kept.push_back(moved);
  }
  sorted_ = std::move(kept);
  arena_ = std::move(fresh);
  if (!only_present) return;
  label_bytes_ = std::move(label_bytes);
  metric_bytes_ = std::move(metric_bytes);
  present_ = std::move(present);
  for (std::uint32_t& id : sample_of_) {
    if (id != kNone) id = renumbered[id];
  }
}

SortedSamples KeptSamples::Finish(double value) {
  if (!new_samples_.empty()) Merge();
  std::size_t present = 0;
  for (const std::uint8_t p : present_) present += p;
  if (sorted_.size() >= drop_from_ && sorted_.size() - present > present) Rehome(true);
  SortedSamples out;
  out.arena = arena_;
  out.samples.reserve(present);
  for (const Sample& s : sorted_) {
    const auto id = static_cast<std::size_t>(s.key);
    if (present_[id] == 0) continue;
    out.samples.push_back(Sample{0, s.block, s.offset, value});
    out.label_bytes += label_bytes_[id];
    out.metric_bytes += 1 + VarintSize(metric_bytes_[id]) + metric_bytes_[id];
  }
  return out;
}

}  // namespace prom
