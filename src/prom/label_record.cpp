/*
 * Turns a sample's label values into packed records. OrderLabels arranges and repairs the values
 * and computes their sizes, PackLabels writes them into an arena as length-prefixed values with a
 * sort key, and MeasureLabels recomputes the sizes from a packed record.
 */
#include "prom/label_record.hpp"

#include <algorithm>
#include <cstring>

#include "base/utf8.hpp"
#include "prom/sample_sort.hpp"

namespace prom {
namespace {

// ORs every byte together, so the result's high bit is clear only when all bytes are ASCII, with
// no branch per byte.
bool Ascii(std::string_view s) noexcept {
  unsigned char acc = 0;
  for (const char c : s) acc |= static_cast<unsigned char>(c);
  return acc < 0x80;
}

}  // namespace

std::string_view RepairedLabel(std::string_view v, std::string& scratch) {
  // ASCII skips the UTF-8 check. An invalid value is replaced by a sanitized copy in scratch, and
  // the returned view stays valid only while scratch is unchanged.
  if (Ascii(v) || base::utf8::Valid(v)) return v;
  scratch = base::utf8::Sanitize(v);
  return scratch;
}

LabelSizes OrderLabels(const Desc& desc, std::span<const std::string_view> values,
                       std::vector<std::string_view>& ordered, std::vector<std::string>& scratch) {
  const auto& sources = desc.label_sources();
  const auto& names = desc.label_names();
  ordered.resize(sources.size());
  // Only ever grows, with one slot per position, so a repair never overwrites another position's
  // repaired value that ordered still views.
  if (scratch.size() < sources.size()) scratch.resize(sources.size());
  LabelSizes sizes;
  std::size_t metric = kValueFieldSize;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const int src = sources[i];
    // A non-negative source indexes values; a negative one names a constant label, -1 for the
    // first and -2 for the second.
    std::string_view v = src >= 0 ? values[static_cast<std::size_t>(src)]
                                  : std::string_view(desc.const_labels()[static_cast<std::size_t>(-1 - src)].second);
    v = RepairedLabel(v, scratch[i]);
    ordered[i] = v;
    sizes.record_bytes += VarintSize(v.size()) + v.size();
    sizes.label_bytes += v.size();
    metric += LabelPairFieldSize(names[i].size(), v.size());
  }
  sizes.metric_bytes = 1 + VarintSize(metric) + metric;
  return sizes;
}

LabelSizes MeasureLabels(LabelCursor labels, const std::vector<std::string>& names) noexcept {
  LabelSizes sizes;
  std::size_t metric = kValueFieldSize;
  for (const std::string& name : names) {
    const std::size_t size = labels.Next().size();
    sizes.label_bytes += size;
    metric += LabelPairFieldSize(name.size(), size);
  }
  sizes.metric_bytes = 1 + VarintSize(metric) + metric;
  return sizes;
}

Sample PackLabels(LabelArena& arena, std::span<const std::string_view> values, std::size_t record_bytes) {
  Sample s{};
  char* p = arena.Allocate(std::max<std::size_t>(record_bytes, 1), s.block, s.offset);
  SortKey key;
  for (const std::string_view v : values) {
    std::size_t len = v.size();
    // The length is written as a varint, low seven bits first, with the high bit marking more to
    // come: 300 becomes 0xAC 0x02.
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
  return s;
}

}  // namespace prom
