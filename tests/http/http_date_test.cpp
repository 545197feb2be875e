/*
 * Tests HTTP date formatting into the fixed GMT form and parsing of the three accepted forms into
 * seconds since the epoch.
 */
#include "http/http_date.hpp"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(HTTPDate, FormatsIMFFixdate) {
  EXPECT_EQ(FormatHTTPDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  // 1136214245 seconds after the epoch is Mon, 02 Jan 2006 15:04:05 GMT.
  EXPECT_EQ(FormatHTTPDate(1136214245), "Mon, 02 Jan 2006 15:04:05 GMT");
}

TEST(HTTPDate, ParsesTheThreeForms) {
  // The three forms with the same instant: fixed, with a two-digit year, and with a space-padded
  // day. Refused are an impossible date, a zone other than GMT, hour 25, a trailing space, the ISO
  // form and empty text.
  const std::pair<const char*, std::optional<std::time_t>> cases[] = {
      {"Mon, 02 Jan 2006 15:04:05 GMT", 1136214245},
      {"Monday, 02-Jan-06 15:04:05 GMT", 1136214245},
      {"Mon Jan  2 15:04:05 2006", 1136214245},
      {"Thu, 29 Feb 2024 00:00:00 GMT", 1709164800},
      {"Fri, 29 Feb 2023 00:00:00 GMT", std::nullopt},  // not a leap year
      {"Mon, 02 Jan 2006 15:04:05 UTC", std::nullopt},
      {"Mon, 02 Jan 2006 25:04:05 GMT", std::nullopt},
      {"Mon, 02 Jan 2006 15:04:05 GMT ", std::nullopt},
      {"2006-01-02T15:04:05Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseHTTPDate(text), want) << text;
}

}  // namespace
}  // namespace http
