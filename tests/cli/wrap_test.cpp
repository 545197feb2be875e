/*
 * Checks TextWidth under its two measures, code points and display columns, and Wrap, which packs
 * blank-separated words greedily into lines no wider than the limit. Runs of blanks, tabs and
 * newlines collapse to one space.
 */
#include "cli/wrap.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

TEST(CliWrap, Widths) {
  struct Case {
    std::string_view text;
    std::int64_t points;
    std::int64_t display;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 3, 3},
      {"子网配置，格式：", 8, 16},
      {"ｘ", 1, 2},                // full-width Latin
      {"e\xCC\x81", 2, 1},         // e + combining acute
      {"\xF0\x9F\x98\x80", 1, 2},  // emoji
      {"\xFF"
       "a",
       2, 2},                      // an invalid byte is one column
      {"\xF0\xA0\x80\x80", 1, 2},  // CJK extension B
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cli::TextWidth(c.text, cli::WrapMeasure::kCodePoints), c.points) << c.text;
    EXPECT_EQ(cli::TextWidth(c.text, cli::WrapMeasure::kDisplayWidth), c.display) << c.text;
  }
}

TEST(CliWrap, GreedyAtBlanks) {
  using testing::ElementsAre;
  const auto points = cli::WrapMeasure::kCodePoints;
  EXPECT_THAT(cli::Wrap("", 10, points), ElementsAre(""));
  EXPECT_THAT(cli::Wrap("  a  b\tc \n d ", 10, points), ElementsAre("a b c d"));
  EXPECT_THAT(cli::Wrap("aaaa bbbb cccc", 9, points), ElementsAre("aaaa bbbb", "cccc"));
  EXPECT_THAT(cli::Wrap("aaaa bbbb cccc", 8, points), ElementsAre("aaaa", "bbbb", "cccc"));
  EXPECT_THAT(cli::Wrap("averyveryverylongword x", 5, points), ElementsAre("averyveryverylongword", "x"));
  // Even with a negative width every word still gets a line, each one on its own.
  EXPECT_THAT(cli::Wrap("a b", -3, points), ElementsAre("a", "b"));
  EXPECT_THAT(cli::Wrap("中文 帮助", 5, points), ElementsAre("中文 帮助"));
  // Each ideograph is one code point but two columns. "中文 帮助" is 2+1+2 = 5 points and fits, but
  // 4+1+4 = 9 columns, so it splits.
  EXPECT_THAT(cli::Wrap("中文 帮助", 5, cli::WrapMeasure::kDisplayWidth), ElementsAre("中文", "帮助"));
}
