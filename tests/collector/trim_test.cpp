#include "collector/trim.hpp"

#include <gtest/gtest.h>

using namespace std::literals;

namespace collector {
namespace {

TEST(TrimSpace, UnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"lease", "lease"},
      {"\t\tstarts 3;\r", "starts 3;"},
      {" \v\f\r\n x y \t", "x y"},
      {"\xC2\xA0"
       "a"
       "\xC2\xA0",
       "a"},  // no-break space
      {"\xC2\x85"
       "a"
       "\xC2\x85",
       "a"},  // next line
      {"\xE1\x9A\x80"
       "a",
       "a"},  // ogham space mark
      {"\xE2\x80\x80\xE2\x80\x8A"
       "a"
       "\xE2\x80\xA8\xE2\x80\xA9",
       "a"},
      {"\xE2\x80\xAF\xE2\x81\x9F"
       "a"
       "\xE3\x80\x80",
       "a"},
      {"\xE2\x80\x8B"
       "a"
       "\xE2\x80\x8B",
       "\xE2\x80\x8B"
       "a"
       "\xE2\x80\x8B"},  // zero-width space is not white space
      {"\xEF\xBB\xBF"
       "a",
       "\xEF\xBB\xBF"
       "a"},               // byte order mark is not either
      {"a\xA0", "a\xA0"},  // a lone 0xA0 byte is invalid, not a space
      {"\x85"
       "a",
       "\x85"
       "a"},
      {"a\xE3\x80", "a\xE3\x80"},  // truncated U+3000
      {"a \x80\x80\x80\x80 ", "a \x80\x80\x80\x80"},
      {"a\xC0\xA0", "a\xC0\xA0"},  // overlong encoding of a blank
      {"\t", ""},
      {"\xE3\x80\x80", ""},
      {"\xC2\xA0 \xC2\xA0", ""},
      {"a\0b\0"sv, "a\0b\0"sv},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << testing::PrintToString(c.in);
  EXPECT_EQ(TrimLeftSpace(" \xC2\xA0x "), "x ");
}

}  // namespace
}  // namespace collector
