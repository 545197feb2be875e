/*
 * Checks that base::utf8::Valid accepts well-formed text and rejects truncated, overlong,
 * surrogate and out-of-range sequences. It also checks that Sanitize swaps each invalid run for
 * one replacement sequence and leaves valid bytes alone.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

TEST(Utf8, ValidityOfTypicalAndMalformedSequences) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"租约", true},
      {"\xF0\x9F\x98\x80", true},   // 4-byte emoji
      {"\xC3", false},              // truncated
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"a\xFF"
       "b",
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(base::utf8::Valid(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, SanitizeReplacesEachInvalidRunOnce) {
  EXPECT_EQ(base::utf8::Sanitize("ok"), "ok");
  // The literals are split because a hex escape keeps taking hex digits, so \xFEb would be one
  // escape. The two bytes after a form one run and one replacement; the lone lead byte at the end
  // is a second run.
  EXPECT_EQ(base::utf8::Sanitize("a\xFF\xFE"
                                 "b\xC3"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_EQ(base::utf8::Sanitize("租\xFF约"), "租\xEF\xBF\xBD约");
}
