/*
 * Checks Trim, which strips only characters from the given set at both ends and returns a view
 * into its input, and Split, which keeps every part.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Trim, RemovesOnlyTheGivenCharactersAtEitherEnd) {
  struct Case {
    std::string_view in;
    std::string_view chars;
    std::string_view out;
  };
  const Case cases[] = {
      {"", " \t", ""},
      {"   ", " \t", ""},
      {"\t a b \t", " \t", "a b"},  // inner blanks stay
      {"a", " \t", "a"},
      {" \ta\n", " \t", "a\n"},  // a line feed is not in the set
      {"\tx ", " ", "\tx"},      // spaces only: the tab is part of the text
      {"\r\n x \r\n", " \t\r\n", "x"},
      {"--x--", "-", "x"},
      {"x", "", "x"},  // an empty set trims nothing
  };
  for (const auto& c : cases) {
    // The message quotes both strings so that leading and trailing blanks are visible.
    EXPECT_EQ(base::Trim(c.in, c.chars), c.out) << '"' << c.in << "\" trimmed of \"" << c.chars << '"';
  }
}

TEST(Trim, ResultPointsIntoTheInput) {
  const std::string text = "  abc  ";
  const auto trimmed = base::Trim(text, " ");
  // Pointer equality shows no copy was made: the view begins two bytes into text's own buffer.
  EXPECT_EQ(trimmed.data(), text.data() + 2);
}

TEST(Split, KeepsEveryPartIncludingEmptyOnes) {
  using Parts = std::vector<std::string_view>;
  struct Case {
    std::string_view in;
    char sep;
    Parts out;
  };
  const Case cases[] = {
      {"", ',', {""}},
      {"a", ',', {"a"}},
      {"a,b", ',', {"a", "b"}},
      {"a,", ',', {"a", ""}},
      {",a", ',', {"", "a"}},
      {",,", ',', {"", "", ""}},
      {"a=1-2", '-', {"a=1", "2"}},
      {" a , b ", ',', {" a ", " b "}},  // no trimming
      {"text/plain;q=0.5", ';', {"text/plain", "q=0.5"}},
  };
  // The cases show n separators giving n + 1 parts: ",," gives three empty parts and "" gives one.
  for (const auto& c : cases) EXPECT_EQ(base::Split(c.in, c.sep), c.out) << '"' << c.in << '"';
}
