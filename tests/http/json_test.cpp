/*
 * Tests that AppendJSONString writes a quoted JSON string with HTML-sensitive characters and line
 * separators escaped and invalid UTF-8 replaced.
 */
#include "http/json.hpp"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(JSONString, EscapesLikeAnHTMLSafeEncoder) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"caf\xc3\xa9 \xe6\x97\xa5", "\"caf\xc3\xa9 \xe6\x97\xa5\""},
      {"a\xffz", R"("a\ufffdz")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},  // a cut sequence: one replacement per byte
      {"\xc0\xaf", R"("\ufffd\ufffd")"},  // overlong form
      {"\x7f", "\"\x7f\""},
  };
  for (const auto& [in, want] : cases) {
    std::string out;
    AppendJSONString(out, in);
    EXPECT_EQ(out, want) << in;
  }
}

}  // namespace
}  // namespace http
