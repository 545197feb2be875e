#include "http/http_date.hpp"

#include <array>
#include <cstdint>

namespace http {
namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool Leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && Leap(y) ? 29 : kLen[m - 1];
}

// A small cursor over the text; every reader fails softly so a parse is one expression.
struct Cursor {
  std::string_view s;
  bool ok = true;

  bool Lit(std::string_view word) {
    if (ok && s.starts_with(word)) {
      s.remove_prefix(word.size());
      return true;
    }
    ok = false;
    return false;
  }
  template <std::size_t N>
  int OneOf(const std::array<std::string_view, N>& words) {
    if (!ok) return -1;
    for (std::size_t i = 0; i < N; ++i) {
      if (s.starts_with(words[i])) {
        s.remove_prefix(words[i].size());
        return static_cast<int>(i);
      }
    }
    ok = false;
    return -1;
  }
  // Exactly n digits; a leading blank stands for a zero when pad_blank is set.
  int Digits(int n, bool pad_blank = false) {
    if (!ok || s.size() < static_cast<std::size_t>(n)) {
      ok = false;
      return 0;
    }
    int v = 0;
    for (int i = 0; i < n; ++i) {
      char c = s[static_cast<std::size_t>(i)];
      if (i == 0 && pad_blank && c == ' ') continue;
      if (c < '0' || c > '9') {
        ok = false;
        return 0;
      }
      v = v * 10 + (c - '0');
    }
    s.remove_prefix(static_cast<std::size_t>(n));
    return v;
  }
};

std::optional<std::time_t> Make(std::int64_t year, int month, int day, int h, int m, int sec) {
  if (month < 0 || month > 11 || day < 1 ||
      static_cast<unsigned>(day) > DaysInMonth(year, static_cast<unsigned>(month + 1)) || h > 23 || m > 59 ||
      sec > 59) {
    return std::nullopt;
  }
  const std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(month + 1), static_cast<unsigned>(day));
  return static_cast<std::time_t>(days * 86400 + h * 3600 + m * 60 + sec);
}

// Reads text against a layout: %a short day name, %A long day name, %d two-digit day, %e day
// padded with a blank, %b month name, %Y four-digit year, %y two-digit year, %H %M %S; every other
// character must stand as written. The day name is read but not checked against the date.
std::optional<std::time_t> ParseLayout(std::string_view text, std::string_view layout) {
  Cursor c{text};
  std::int64_t year = 0;
  int month = 0, day = 0, h = 0, m = 0, sec = 0;
  for (std::size_t i = 0; i < layout.size() && c.ok; ++i) {
    if (layout[i] != '%' || i + 1 == layout.size()) {
      c.Lit(layout.substr(i, 1));
      continue;
    }
    switch (layout[++i]) {
      case 'a': c.OneOf(kDays); break;
      case 'A': c.OneOf(kLongDays); break;
      case 'd': day = c.Digits(2); break;
      case 'e': day = c.Digits(2, true); break;
      case 'b': month = c.OneOf(kMonths); break;
      case 'Y': year = c.Digits(4); break;
      case 'y': {
        // Two-digit years: 69-99 are 19xx, 00-68 are 20xx, as POSIX strptime reads them.
        const int yy = c.Digits(2);
        year = yy >= 69 ? 1900 + yy : 2000 + yy;
        break;
      }
      case 'H': h = c.Digits(2); break;
      case 'M': m = c.Digits(2); break;
      case 'S': sec = c.Digits(2); break;
      default: c.ok = false;
    }
  }
  if (!c.ok || !c.s.empty()) return std::nullopt;
  return Make(year, month, day, h, m, sec);
}

}  // namespace

std::string FormatHTTPDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

std::optional<std::time_t> ParseHTTPDate(std::string_view text) {
  // IMF-fixdate, then the obsolete RFC 850 and asctime forms.
  for (std::string_view layout : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    if (auto t = ParseLayout(text, layout)) return t;
  }
  return std::nullopt;
}

}  // namespace http
