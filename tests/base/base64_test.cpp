/*
 * Table tests for DecodeBase64, which returns whether the text was valid and fills an output
 * string, and EncodeBase64, which returns the encoded text.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

// The cases show that CRLF between groups is skipped while a space or a URL-safe '-' is refused,
// and that padding must complete exactly one final four-character group.
TEST(Base64, DecodesPaddedTextAndRefusesMalformedPadding) {
  struct Case {
    const char* in;
    bool ok;
    std::string out;
  } cases[] = {
      {"", true, ""},
      {"Zg==", true, "f"},
      {"Zm8=", true, "fo"},
      {"Zm9v", true, "foo"},
      {"Zm9v\r\nYmFy", true, "foobar"},
      {"+/8=", true, "\xfb\xff"},
      {"AA==", true, std::string(1, '\0')},
      {"Zg", false, ""},
      {"Zg=", false, ""},
      {"Zg===", false, ""},
      {"Z===", false, ""},
      {"Zg==Zg==", false, ""},
      {"Zm9v YmFy", false, ""},
      {"Zm9-", false, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    // Output is compared only on success, so a refused case's expected text is never checked.
    EXPECT_EQ(base::DecodeBase64(c.in, out), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}

TEST(Base64, EncodesRfc4648VectorsAndRoundTrips) {
  // RFC 4648, section 10.
  const std::pair<std::string_view, std::string_view> cases[] = {{"", ""},
                                                                 {"f", "Zg=="},
                                                                 {"fo", "Zm8="},
                                                                 {"foo", "Zm9v"},
                                                                 {"foob", "Zm9vYg=="},
                                                                 {"fooba", "Zm9vYmE="},
                                                                 {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(base::EncodeBase64(plain), coded) << plain;
    std::string back;
    ASSERT_TRUE(base::DecodeBase64(coded, back));
    EXPECT_EQ(back, plain);
  }
  // The explicit length keeps the leading NUL; these bytes, 0xFF and 0x80 among them, must survive
  // an encode and decode.
  const std::string bytes("\x00\xff\x80\x7f", 4);
  std::string back;
  ASSERT_TRUE(base::DecodeBase64(base::EncodeBase64(bytes), back));
  EXPECT_EQ(back, bytes);
}
