/*
 * Tests fix how Instant represents time and how lease-file dates and epoch-second texts parse into
 * it. The default Instant is the unset value, ordered before every real time. FarFuture comes
 * after the last second of year 9999. Sub-second parts are normalized so that the seconds round
 * toward minus infinity. DaysFromCivil is checked day by day against gmtime_r, and ParseLeaseDate
 * against a table of exact and near-miss texts.
 */
#include "collector/instant.hpp"

#include <gtest/gtest.h>

#include <ctime>

namespace collector {
namespace {

TEST(Instant, UnsetComesBeforeRealTimesAndFarFutureAfter) {
  // The default equals the unset instant, which the parse table below ties to 0001/01/01 0:00:00.
  EXPECT_EQ(Instant().UnixSeconds(), -62135596800);
  EXPECT_TRUE(Instant::Unset().IsUnset());
  EXPECT_LT(Instant::Unset(), Instant::FromUnix(-62135596799));
  EXPECT_LT(Instant::Unset(), Instant::Now());
  // 253402300799 is 9999/12/31 23:59:59 in the parse table, so FarFuture lies past every parseable
  // date.
  EXPECT_LT(Instant::FromUnix(253402300799), Instant::FarFuture());
  EXPECT_TRUE(Instant::FarFuture().IsFarFuture());
}

TEST(Instant, UnixSecondsRoundDown) {
  EXPECT_EQ(Instant::FromUnix(1717243200, 900'000'000).UnixSeconds(), 1717243200);
  // One nanosecond before the epoch is second -1 plus 999999999 ns, not second 0 minus 1 ns.
  EXPECT_EQ(Instant::FromUnix(0, -1).UnixSeconds(), -1);
  EXPECT_EQ(Instant::FromUnix(0, -1).Nanoseconds(), 999'999'999);
  // Nanoseconds of a second or more carry into the seconds: 5 s + 2.5 s equals 7 s + 0.5 s.
  EXPECT_EQ(Instant::FromUnix(5, 2'500'000'000), Instant::FromUnix(7, 500'000'000));
  const auto tp = std::chrono::system_clock::time_point(std::chrono::milliseconds(-1500));
  // -1500 ms rounds down to second -2, with 500 ms left over.
  EXPECT_EQ(Instant::FromTimePoint(tp), Instant::FromUnix(-2, 500'000'000));
}

TEST(DaysFromCivil, AgreesWithTheCLibraryOverFourHundredYears) {
  // Covers about 200 years on either side of the epoch, one day at a time; the C library turns
  // each midnight back into a civil date.
  for (std::int64_t day = -200 * 366; day < 200 * 366; day += 1) {
    const std::time_t t = static_cast<std::time_t>(day * 86400);
    std::tm tm{};
    gmtime_r(&t, &tm);
    ASSERT_EQ(DaysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)),
              day);
  }
}

TEST(ParseLeaseDate, AcceptsOnlyTheExactFormOfRealDates) {
  struct Case {
    std::string_view text;
    std::optional<Instant> want;
  };
  // Fractions past nine digits are cut, not rounded, and only the hour may have a single digit.
  // Every other field needs its exact width and separators, with no extra text.
  const Case cases[] = {
      {"2025/01/04 22:00:00", Instant::FromUnix(1736028000)},
      {"2024/02/29 1:02:03", Instant::FromUnix(1709168523)},
      {"2024/02/29 01:02:03", Instant::FromUnix(1709168523)},
      {"2024/06/01 12:00:00.9", Instant::FromUnix(1717243200, 900'000'000)},
      {"2024/06/01 12:00:00.123456789123", Instant::FromUnix(1717243200, 123'456'789)},
      {"9999/12/31 23:59:59", Instant::FromUnix(253402300799)},
      {"0001/01/01 0:00:00", Instant::Unset()},
      {"2000/02/29 00:00:00", Instant::FromUnix(951782400)},
      {"2023/02/29 00:00:00", std::nullopt},  // not a leap year
      {"1900/02/29 00:00:00", std::nullopt},  // century, not a leap year
      {"2024/02/30 00:00:00", std::nullopt},
      {"2024/04/31 00:00:00", std::nullopt},
      {"2024/13/01 00:00:00", std::nullopt},
      {"2024/00/01 00:00:00", std::nullopt},
      {"2024/01/00 00:00:00", std::nullopt},
      {"2024/01/01 24:00:00", std::nullopt},
      {"2024/01/01 12:60:00", std::nullopt},
      {"2024/01/01 12:00:60", std::nullopt},
      {"2024/01/01 123:00:00", std::nullopt},
      {"2024/1/01 12:00:00", std::nullopt},
      {"2024/01/1 12:00:00", std::nullopt},
      {"24/01/01 12:00:00", std::nullopt},
      {"02024/01/01 12:00:00", std::nullopt},
      {"2024/01/01 12:0:00", std::nullopt},
      {"2024/01/01 12:00:0", std::nullopt},
      {"2024/01/01  12:00:00", std::nullopt},
      {"2024-01-01 12:00:00", std::nullopt},
      {"2024/01/01 12:00:00 ", std::nullopt},
      {" 2024/01/01 12:00:00", std::nullopt},
      {"2024/01/01 12:00:00.", std::nullopt},
      {"2024/01/01 12:00:00.5x", std::nullopt},
      {"2024/01/01 12:00:00,5", std::nullopt},
      {"2024/01/01 12:00:00 UTC", std::nullopt},
      {"never", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseLeaseDate(c.text), c.want) << c.text;
}

TEST(ParseEpochSeconds, DigitsOnly) {
  EXPECT_EQ(ParseEpochSeconds("1736028000"), Instant::FromUnix(1736028000));
  EXPECT_EQ(ParseEpochSeconds("0"), Instant::FromUnix(0));
  // An empty text, a sign, a space, an exponent, a letter and a 19-digit value are all rejected.
  for (const std::string_view bad : {"", "-5", "12a", " 12", "1e9", "1234567890123456789"}) {
    EXPECT_EQ(ParseEpochSeconds(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace collector
