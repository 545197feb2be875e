#include "prom/label_record.hpp"

#include <algorithm>
#include <cstring>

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

std::string_view RepairedLabel(std::string_view v, std::string& scratch) {
  if (Ascii(v) || base::utf8::Valid(v)) return v;
  scratch = base::utf8::Sanitize(v);
  return scratch;
}

Sample PackLabels(LabelArena& arena, std::span<const std::string_view> values, std::size_t record_bytes) {
  Sample s{};
  char* p = arena.Allocate(std::max<std::size_t>(record_bytes, 1), s.block, s.offset);
  SortKey key;
  for (const std::string_view v : values) {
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
  return s;
}

}  // namespace prom
