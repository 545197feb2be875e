#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>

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
    EXPECT_EQ(base::DecodeBase64(c.in, out), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}
