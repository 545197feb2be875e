/*
 * Parses duration text into signed nanoseconds, one number-and-unit segment at a time: each
 * segment's whole part and fraction are scaled by the unit from UnitOf and added to an unsigned
 * total that is checked against 2^63 at every step.
 */
#include "yaml/duration.hpp"

namespace yaml {
namespace {

// 2^63 is the magnitude of INT64_MIN, so a total may reach it only when the text is negative.
constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;

std::optional<std::uint64_t> UnitOf(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\u00b5s" || u == "\u03bcs") return 1000;  // micro sign or Greek mu
  if (u == "ms") return 1000 * 1000;
  if (u == "s") return 1000 * 1000 * 1000;
  if (u == "m") return 60ULL * 1000 * 1000 * 1000;
  if (u == "h") return 3600ULL * 1000 * 1000 * 1000;
  return std::nullopt;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::int64_t> ParseDuration(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare zero, signed or not, is the only number allowed without a unit; "5" fails below for
  // lack of one.
  if (s == "0") return 0;
  if (s.empty()) return std::nullopt;
  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return std::nullopt;
    // Whole part.
    std::uint64_t v = 0;
    std::size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      // Checked before multiplying, so v * 10 + 9 cannot wrap the uint64.
      if (v > kLimit / 10) return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (v > kLimit) return std::nullopt;
    }
    const bool pre = i > 0;
    s.remove_prefix(i);
    // Fraction: digits beyond what fits only lose precision.
    std::uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      i = 0;
      for (; i < s.size() && IsDigit(s[i]); ++i) {
        if (overflow) continue;
        // Once f cannot take another digit, later digits are consumed but dropped, so scale stays
        // matched to f.
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        const std::uint64_t y = f * 10 + static_cast<std::uint64_t>(s[i] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = i > 0;
      s.remove_prefix(i);
    }
    if (!pre && !post) return std::nullopt;
    // Unit: everything up to the next number.
    i = 0;
    while (i < s.size() && s[i] != '.' && !IsDigit(s[i])) ++i;
    if (i == 0) return std::nullopt;
    const auto unit = UnitOf(s.substr(0, i));
    if (!unit) return std::nullopt;
    s.remove_prefix(i);
    if (v > kLimit / *unit) return std::nullopt;
    v *= *unit;
    // Example: "1.5h" gives v = 3.6e12, f = 5 and scale = 10, adding 5 * 3.6e12 / 10 = 1.8e12 for
    // a total of 5.4e12 ns.
    if (f > 0) {
      // At most 3.6e12 per hour of fraction, so the double keeps nanosecond accuracy.
      v += static_cast<std::uint64_t>(static_cast<double>(f) * (static_cast<double>(*unit) / scale));
      if (v > kLimit) return std::nullopt;
    }
    total += v;
    if (total > kLimit) return std::nullopt;
  }
  // -2^63 fits in int64 but cannot be made by negating a positive int64, so it is returned
  // directly.
  if (neg) return total == kLimit ? INT64_MIN : -static_cast<std::int64_t>(total);
  if (total > kLimit - 1) return std::nullopt;
  return static_cast<std::int64_t>(total);
}

}  // namespace yaml
