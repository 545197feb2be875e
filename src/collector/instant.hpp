// Instants in UTC with nanosecond resolution, and the lease file's date forms.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace collector {

// A point in time as whole Unix seconds (floored) plus nanoseconds in [0, 1e9).
// The default value is the unset instant, 0001-01-01T00:00:00Z, which lies before every
// current time; FarFuture() lies after every time a lease file can name.
class Instant {
 public:
  static constexpr std::int64_t kUnsetUnixSeconds = -62135596800;

  constexpr Instant() = default;

  [[nodiscard]] static constexpr Instant Unset() noexcept { return Instant(); }
  [[nodiscard]] static constexpr Instant FarFuture() noexcept { return Instant(INT64_MAX, 999'999'999); }
  // Any seconds and nanoseconds; the nanoseconds are carried into the seconds.
  [[nodiscard]] static constexpr Instant FromUnix(std::int64_t seconds, std::int64_t nanos = 0) noexcept {
    seconds += nanos / 1'000'000'000;
    nanos %= 1'000'000'000;
    if (nanos < 0) {
      nanos += 1'000'000'000;
      --seconds;
    }
    return Instant(seconds, static_cast<std::int32_t>(nanos));
  }
  [[nodiscard]] static Instant FromTimePoint(std::chrono::system_clock::time_point t) noexcept;
  [[nodiscard]] static Instant Now() noexcept;

  // Whole Unix seconds, rounded down (12:00:00.900 gives the second of 12:00:00).
  [[nodiscard]] constexpr std::int64_t UnixSeconds() const noexcept { return seconds_; }
  [[nodiscard]] constexpr std::int32_t Nanoseconds() const noexcept { return nanos_; }
  [[nodiscard]] constexpr bool IsUnset() const noexcept { return *this == Instant(); }
  [[nodiscard]] constexpr bool IsFarFuture() const noexcept { return *this == FarFuture(); }

  friend constexpr auto operator<=>(const Instant&, const Instant&) noexcept = default;

 private:
  constexpr Instant(std::int64_t seconds, std::int32_t nanos) noexcept : seconds_(seconds), nanos_(nanos) {}

  std::int64_t seconds_ = kUnsetUnixSeconds;
  std::int32_t nanos_ = 0;
};

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12, day 1..31).
[[nodiscard]] constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) noexcept {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// "yyyy/mm/dd h:mm:ss" with a one- or two-digit hour and an optional fraction ".ddd…" (digits past
// the ninth are dropped), taken as UTC. Nothing may precede or follow; the date must exist.
[[nodiscard]] std::optional<Instant> ParseLeaseDate(std::string_view text) noexcept;

// A decimal count of Unix seconds, digits only (the server's "epoch N" form).
[[nodiscard]] std::optional<Instant> ParseEpochSeconds(std::string_view text) noexcept;

// A time as dhcpd writes it after "ends", "at" and the like, without the semicolon: "W yyyy/mm/dd
// h:mm:ss" (W a weekday number, not compared with the date), "epoch N", or "never" (FarFuture).
[[nodiscard]] std::optional<Instant> ParseStatementTime(std::string_view text) noexcept;

}  // namespace collector
