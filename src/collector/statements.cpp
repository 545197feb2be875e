#include "collector/statements.hpp"

#include <array>
#include <cstring>

namespace collector {
namespace {

enum Id : std::uint8_t { kNoId, kLease, kStarts, kEnds, kClient, kHardware, kAbandoned, kBinding, kVendor,
                         kRewind, kIdCount };

struct Literal {
  Id id;
  std::string_view text;
};

// The fixed text each pattern begins with; the first bytes are distinct, so one byte names the
// only pattern that can start at a position.
constexpr Literal kLiterals[] = {
    {kLease, "lease "},
    {kStarts, "starts "},
    {kEnds, "ends "},
    {kClient, "client-hostname \""},
    {kHardware, "hardware ethernet "},
    {kAbandoned, "abandoned;"},
    {kBinding, "binding state "},
    {kVendor, "vendor-class-identifier \""},
    {kRewind, "rewind binding state"},
};

struct Tables {
  std::array<std::uint8_t, 256> first{};  // byte -> pattern id
  std::array<std::uint64_t, 1024> pairs{};  // bit set for each pattern's first two bytes
};

constexpr Tables MakeTables() {
  Tables t;
  for (const Literal& l : kLiterals) {
    const auto b0 = static_cast<unsigned char>(l.text[0]);
    const auto b1 = static_cast<unsigned char>(l.text[1]);
    t.first[b0] = l.id;
    const unsigned pair = b0 | (b1 << 8);
    t.pairs[pair >> 6] |= std::uint64_t{1} << (pair & 63);
  }
  return t;
}

constexpr Tables kTables = MakeTables();

constexpr std::string_view LiteralOf(Id id) { return kLiterals[id - 1].text; }

struct Scan {
  const char* p;
  std::size_t n;

  bool HasAt(std::size_t i, std::string_view lit) const noexcept {
    return n - i >= lit.size() && std::memcmp(p + i, lit.data(), lit.size()) == 0;
  }
  // Position of the first c at or after from, or n.
  std::size_t Find(std::size_t from, char c) const noexcept {
    if (from >= n) return n;
    const void* q = std::memchr(p + from, c, n - from);
    return q == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(q) - p);
  }
  // ([^c]+)c starting at from: the capture, or false.
  bool CaptureUntil(std::size_t from, char c, std::string_view& out) const noexcept {
    const std::size_t end = Find(from, c);
    if (end == n || end == from) return false;
    out = std::string_view(p + from, end - from);
    return true;
  }
  // ([^"]+)"; starting at from.
  bool CaptureQuoted(std::size_t from, std::string_view& out) const noexcept {
    const std::size_t end = Find(from, '"');
    if (end == n || end == from || end + 1 >= n || p[end + 1] != ';') return false;
    out = std::string_view(p + from, end - from);
    return true;
  }
  // After "starts " or "ends ": \d+ ([^;]+); or epoch ([^;]+); or (ends only) never;
  bool TimeAt(std::size_t j, bool allow_never, TimeStatement& out) const noexcept {
    if (j < n && p[j] >= '0' && p[j] <= '9') {
      std::size_t k = j;
      while (k < n && p[k] >= '0' && p[k] <= '9') ++k;
      if (k >= n || p[k] != ' ') return false;
      if (!CaptureUntil(k + 1, ';', out.value)) return false;
      out.form = TimeForm::kDate;
      return true;
    }
    if (HasAt(j, "epoch ")) {
      if (!CaptureUntil(j + 6, ';', out.value)) return false;
      out.form = TimeForm::kEpoch;
      return true;
    }
    if (allow_never && HasAt(j, "never;")) {
      out.form = TimeForm::kNever;
      out.value = {};
      return true;
    }
    return false;
  }
};

}  // namespace

Statements MatchStatements(std::string_view block) noexcept {
  Statements s;
  const Scan scan{block.data(), block.size()};
  const auto* u = reinterpret_cast<const unsigned char*>(block.data());
  const std::size_t n = block.size();
  // No pattern is shorter than five bytes.
  if (n < 5) return s;
  unsigned pending = ((1u << kIdCount) - 1) & ~1u;
  for (std::size_t i = 0; i + 5 <= n && pending != 0; ++i) {
    const unsigned pair = u[i] | (u[i + 1] << 8);
    if ((kTables.pairs[pair >> 6] >> (pair & 63) & 1) == 0) continue;
    const Id id = static_cast<Id>(kTables.first[u[i]]);
    if ((pending & (1u << id)) == 0) continue;
    const std::string_view lit = LiteralOf(id);
    if (!scan.HasAt(i, lit)) continue;
    const std::size_t j = i + lit.size();
    bool matched = false;
    switch (id) {
      case kLease: {
        const std::size_t blank = scan.Find(j, ' ');
        if (blank != n && blank != j && blank + 1 < n && block[blank + 1] == '{') {
          s.ip = block.substr(j, blank - j);
          matched = s.has_ip = true;
        }
        break;
      }
      case kStarts:
        matched = scan.TimeAt(j, false, s.starts);
        break;
      case kEnds:
        matched = scan.TimeAt(j, true, s.ends);
        break;
      case kClient:
        matched = s.has_hostname = scan.CaptureQuoted(j, s.hostname);
        break;
      case kHardware:
        matched = s.has_hardware = scan.CaptureUntil(j, ';', s.hardware);
        break;
      case kAbandoned:
        matched = s.abandoned = true;
        break;
      case kBinding:
        matched = s.has_binding_state = scan.CaptureUntil(j, ';', s.binding_state);
        break;
      case kVendor:
        matched = s.has_vendor_class = scan.CaptureQuoted(j, s.vendor_class);
        break;
      case kRewind:
        matched = s.rewind = true;
        break;
      default:
        break;
    }
    if (matched) pending &= ~(1u << id);
  }
  return s;
}

}  // namespace collector
