/*
 * Checks prom::FormatFloat against a table of doubles and their expected texts, covering signed
 * zero, the shortest digits that read back to the same double, and the +Inf, -Inf and NaN
 * spellings.
 */
#include "prom/float_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(FormatFloat, MatchesTheShortestGoForm) {
  struct Case {
    double v;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The pairs 999999 and 1000000, and 0.0001 and 1e-05, mark where plain notation gives way to
  // exponent form.
  const Case cases[] = {
      {1, "1"},
      {0, "0"},
      {-0.0, "-0"},
      {-1, "-1"},
      {123456, "123456"},
      {999999, "999999"},
      {1000000, "1e+06"},
      {1234567, "1.234567e+06"},
      {1717243200, "1.7172432e+09"},
      {-62135596800, "-6.21355968e+10"},
      {0.000123, "0.000123"},
      {0.0001, "0.0001"},
      {1e-05, "1e-05"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {123456.789, "123456.789"},
      {0.30000000000000004, "0.30000000000000004"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {18446744073709551615.0, "1.8446744073709552e+19"},
      {0.000123456789, "0.000123456789"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
      {std::nan(""), "NaN"},
  };
  // The expected text is streamed with each failure, so the message names the entry that broke.
  for (const auto& c : cases) EXPECT_EQ(prom::FormatFloat(c.v), c.text) << c.text;
}

}  // namespace
