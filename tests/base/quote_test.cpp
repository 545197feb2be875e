/*
 * Checks that Quote wraps text in double quotes and escapes it as Go's strconv.Quote does, and
 * that IsPrintable sorts code points the same way.
 */
#include "base/quote.hpp"

#include <gtest/gtest.h>

#include <cstdint>

TEST(Quote, EscapesLikeGoStrconvQuote) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ now", R"("say \"hi\" \\ now")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x01\x1b\x7f", 4), R"("\x00\x01\x1b\x7f")"},
      {"租约，格式：a=b", R"("租约，格式：a=b")"},  // CJK and full-width punctuation stay
      {"a\xFF"
       "b\xC3",
       R"("a\xffb\xc3")"},                                          // invalid bytes, one escape each
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},                        // an encoded surrogate is invalid
      {"\xC2\x85|\xC2\xA0|\xC2\xAD", R"("\u0085|\u00a0|\u00ad")"},  // C1 control, no-break space, soft hyphen
      {"\xE2\x80\xA8\xE2\x80\x8B\xEF\xBB\xBF", R"("\u2028\u200b\ufeff")"},
      {"\xE3\x80\x80", R"("\u3000")"},                                         // ideographic space is not printable
      {"\xEE\x80\x80", R"("\ue000")"},                                         // private use
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},                                 // language tag
      {"\xF0\x9F\x98\x80 \xEF\xBF\xBD", "\"\xF0\x9F\x98\x80 \xEF\xBF\xBD\""},  // emoji and U+FFFD print
  };
  // The input is streamed after a failure so that the failing case shows in the message.
  for (const auto& c : cases) EXPECT_EQ(base::Quote(c.in), c.out) << c.in;
}

TEST(Quote, PrintableClasses) {
  struct Case {
    char32_t code;
    bool printable;
  };
  // Combining marks, CJK, emoji and supplementary ideographs are printable. Separators other than
  // U+0020, noncharacters such as U+FDD0 and U+FFFE, and values past U+10FFFF are not.
  const Case cases[] = {
      {U' ', true},    {U'~', true},    {0x7F, false},   {0x1F, false},    {0xA1, true},      {0x0301, true},
      {0x4E2D, true},  {0xFF0C, true},  {0x2000, false}, {0x2029, false},  {0x202F, false},   {0xFDD0, false},
      {0xFFFE, false}, {0x1F600, true}, {0x20000, true}, {0x50000, false}, {0x10FFFD, false}, {0x110000, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(base::IsPrintable(c.code), c.printable) << std::hex << static_cast<std::uint32_t>(c.code);
}
