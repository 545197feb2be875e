/*
 * Builds Instant values from the clock and parses the time texts of the lease file.
 * ParseStatementTime dispatches on the form: "never", "epoch N", or a weekday number followed by a
 * date that ParseLeaseDate reads. ParseLeaseDate checks each field at its fixed place, reads an
 * optional fraction, and checks the calendar before converting through DaysFromCivil.
 */
#include "collector/instant.hpp"

#include <ctime>

namespace collector {

Instant Instant::FromTimePoint(std::chrono::system_clock::time_point t) noexcept {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // FromUnix floors negative times: -1.5 s is -1500000000 ns, which becomes second -2 with
  // 500000000 ns.
  return FromUnix(0, ns);
}

Instant Instant::Now() noexcept {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return FromUnix(ts.tv_sec, ts.tv_nsec);
}

namespace {

constexpr bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// n digits at p, all checked by the caller.
constexpr unsigned Digits(const char* p, int n) noexcept {
  unsigned v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + static_cast<unsigned>(p[i] - '0');
  return v;
}

constexpr bool AllDigits(const char* p, int n) noexcept {
  for (int i = 0; i < n; ++i) {
    if (!IsDigit(p[i])) return false;
  }
  return true;
}

constexpr unsigned DaysInMonth(unsigned year, unsigned month) noexcept {
  constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A year divisible by 400 is leap and one divisible only by 100 is not: 2000 gives 29 and 1900
  // gives 28.
  if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) return 29;
  // The month must be 1 to 12 here; ParseLeaseDate checks this first through short-circuiting.
  return kDays[month - 1];
}

}  // namespace

std::optional<Instant> ParseLeaseDate(std::string_view s) noexcept {
  // Shortest form: "yyyy/mm/dd h:mm:ss" is 18 bytes.
  if (s.size() < 18) return std::nullopt;
  const char* p = s.data();
  if (!AllDigits(p, 4) || p[4] != '/' || !AllDigits(p + 5, 2) || p[7] != '/' || !AllDigits(p + 8, 2) || p[10] != ' ') {
    return std::nullopt;
  }
  const unsigned year = Digits(p, 4);
  const unsigned month = Digits(p + 5, 2);
  const unsigned day = Digits(p + 8, 2);
  std::size_t i = 11;
  // With at least 18 bytes, p[11] and p[12] both exist.
  if (!IsDigit(p[i])) return std::nullopt;
  unsigned hour = static_cast<unsigned>(p[i++] - '0');
  if (IsDigit(p[i])) hour = hour * 10 + static_cast<unsigned>(p[i++] - '0');
  // i <= 13 and the size is at least 18, so ":mm:ss" can be checked from here when it fits.
  if (s.size() < i + 6 || p[i] != ':' || !AllDigits(p + i + 1, 2) || p[i + 3] != ':' || !AllDigits(p + i + 4, 2)) {
    return std::nullopt;
  }
  const unsigned minute = Digits(p + i + 1, 2);
  const unsigned second = Digits(p + i + 4, 2);
  i += 6;
  std::int64_t nanos = 0;
  if (i < s.size()) {
    // A trailing "." with no digits after it is refused.
    if (p[i] != '.' || i + 1 == s.size()) return std::nullopt;
    ++i;
    int used = 0;
    for (; i < s.size(); ++i) {
      if (!IsDigit(p[i])) return std::nullopt;
      // Digits past the ninth are still checked but add nothing.
      if (used < 9) {
        nanos = nanos * 10 + (p[i] - '0');
        ++used;
      }
    }
    // Short fractions are padded: ".5" becomes 500000000 ns.
    for (; used < 9; ++used) nanos *= 10;
  }
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  const std::int64_t days = DaysFromCivil(year, month, day);
  // Example: 1970/01/02 0:00:00 gives one day, which is 86400 seconds.
  return Instant::FromUnix(days * 86400 + hour * 3600 + minute * 60 + second, nanos);
}

std::optional<Instant> ParseEpochSeconds(std::string_view s) noexcept {
  // Up to 18 digits cannot overflow and reach far past any real lease time.
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::int64_t v = 0;
  for (const char c : s) {
    if (!IsDigit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return Instant::FromUnix(v);
}

std::optional<Instant> ParseStatementTime(std::string_view s) noexcept {
  if (s == "never") return Instant::FarFuture();
  if (s.starts_with("epoch ")) return ParseEpochSeconds(s.substr(6));
  std::size_t i = 0;
  while (i < s.size() && IsDigit(s[i])) ++i;
  // At least one digit followed by a space must come before the date.
  if (i == 0 || i >= s.size() || s[i] != ' ') return std::nullopt;
  return ParseLeaseDate(s.substr(i + 1));
}

}  // namespace collector
