// The key that heads a DHCPv6 IA block: where it ends, its bytes, the IAID and the DUID.
#include <gtest/gtest.h>

#include <string>

#include "collector/ia_key.hpp"

using namespace std::literals;

namespace collector {
namespace {

// The length runs from the opening quote through the closing one, or over the hex bytes, and stops
// before the brace, so "ab\"c" counts 7. An escape that swallows the last quote, or a lone hex
// digit, gives 0.
TEST(IaKey, LengthOfTheKeyText) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t want;  // 0: no key reads
  };
  const Case cases[] = {
      {"printable bytes and octal escapes", R"("N\372\030#\000\003\000\001\222P#\030\372N" {)", 43},
      {"an escaped quote does not end it", R"("ab\"c" {)", 7},
      {"an escaped backslash before the closing quote", R"("ab\\" {)", 6},
      {"an escaped backslash, then an escaped quote", R"("ab\\\"" {)", 8},
      {"a quote escaped to the end: no closing quote", R"("ab\" {)", 0},
      {"no closing quote", R"("abc {)", 0},
      {"the empty string", R"("" {)", 2},
      {"lease-id-format hex", "00:01:0a:FF {", 11},
      {"one hex byte", "0a {", 2},
      {"an odd hex digit", "00:1 {", 0},
      {"a trailing colon", "00: {", 0},
      {"nothing", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IaKeyLength(c.text), c.want);
  }
}

TEST(IaKey, DecodesBytesAsDhcpdWroteThem) {
  struct Case {
    std::string text;
    std::string want;
  };
  // An octal escape takes at most three digits, and a backslash before a character that is not
  // octal yields that character.
  const Case cases[] = {
      {R"("\001\000\000\000\000\003\000\001\002tx\000\000\001")", "\x01\0\0\0\0\x03\0\x01\x02tx\0\0\x01"s},
      {R"("a\"b\\c\$")", "a\"b\\c$"},
      {R"("\377\0000")",
       "\xff\0"
       "0"s},            // three octal digits at most
      {R"("\8")", "8"},  // not octal: the byte itself
      {R"("")", ""},
      {"00:01:0a:ff", "\0\x01\x0a\xff"s},
      {"0A:fF", "\x0a\xff"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each text is a whole key, so decoding covers every character.
    ASSERT_EQ(IaKeyLength(c.text), c.text.size());
    EXPECT_EQ(DecodeIaKey(c.text), c.want);
  }
}

TEST(IaKey, IaidInTheFilesByteOrderAndHexText) {
  const std::string key = "\x01\x02\x03\x04\x00\x03\x00\x01\x02\x74\x78\x00\x00\x08"s;
  // The IAID is the first four bytes in the file's byte order; three bytes give none.
  EXPECT_EQ(IaidOf(key, std::endian::little), 0x04030201u);
  EXPECT_EQ(IaidOf(key, std::endian::big), 0x01020304u);
  EXPECT_EQ(IaidOf("\x01\x02\x03"s, std::endian::little), std::nullopt);
  // substr(4) drops the IAID, leaving the DUID as two lowercase hex digits per byte.
  EXPECT_EQ(HexText(key.substr(4)),
            "0003000102747800000"
            "8");
  EXPECT_EQ(HexText("\xff\x0a"s), "ff0a");
  EXPECT_EQ(HexText(""), "");
}

}  // namespace
}  // namespace collector
