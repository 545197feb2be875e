/*
 * Checks the tokenizer for configuration text. Text splits into words, quoted strings kept raw
 * with their escapes, and the single characters { } ; /, and a '#' comment runs to the end of its
 * line. SkipStatement passes over a statement or nested block and reports the kind and offset of
 * its end, leaving the lexer just past it. Line maps any offset to a line number, and Unescape
 * decodes the raw text of a string.
 */
#include "dhcpconf/lexer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace dhcpconf {
namespace {

// Tokens as "w:text", "s:raw", "{", "}", ";", "/", "unterminated".
std::vector<std::string> Tokens(std::string_view text) {
  // Reads tokens until kEnd and renders each as a short tag. The default branch covers the
  // punctuation kinds, whose text is the character itself.
  Lexer lx(text);
  std::vector<std::string> out;
  for (;;) {
    const Token t = lx.Next();
    switch (t.kind) {
      case TokenKind::kEnd: return out;
      case TokenKind::kWord: out.push_back("w:" + std::string(t.text)); break;
      case TokenKind::kString: out.push_back("s:" + std::string(t.text)); break;
      case TokenKind::kUnterminatedString: out.push_back("unterminated"); break;
      default: out.emplace_back(t.text); break;
    }
  }
}

TEST(Lexer, SplitsWordsStringsAndPunctuation) {
  struct Case {
    std::string_view text;
    std::vector<std::string> tokens;
  };
  // '/' is a token of its own, so "2001:db8::/64" becomes address, slash and length. A '#' or ';'
  // inside quotes is kept. A string left open, even by a final backslash that escapes nothing,
  // yields a single unterminated token.
  const Case cases[] = {
      {"range 10.0.0.1 10.0.0.9;", {"w:range", "w:10.0.0.1", "w:10.0.0.9", ";"}},
      {"subnet6 2001:db8::/64{", {"w:subnet6", "w:2001:db8::", "/", "w:64", "{"}},
      {"prefix6 2001:db8:100:: 2001:db8:1ff:: /56;",
       {"w:prefix6", "w:2001:db8:100::", "w:2001:db8:1ff::", "/", "w:56", ";"}},
      {"a#comment ; { }\nb", {"w:a", "w:b"}},
      {"# only a comment", {}},
      {"\"a;b{c}#d\" x", {"s:a;b{c}#d", "w:x"}},
      {R"("say \"hi\"\\" y)", {R"(s:say \"hi\"\\)", "w:y"}},
      {"\"line\none\"", {"s:line\none"}},
      {"x \"open; never closed", {"w:x", "unterminated"}},
      {"x \"ends in a backslash\\", {"w:x", "unterminated"}},
      {"}{;;", {"}", "{", ";", ";"}},
      {" \t\r\n\f\v", {}},
      {"include\"f\";", {"w:include", "s:f", ";"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST(Lexer, PeekDoesNotConsume) {
  Lexer lx("a b");
  EXPECT_EQ(lx.Peek().text, "a");
  EXPECT_EQ(lx.Next().text, "a");
  EXPECT_EQ(lx.Peek().text, "b");
  EXPECT_EQ(lx.Next().text, "b");
  EXPECT_EQ(lx.Peek().kind, TokenKind::kEnd);
}

TEST(Lexer, SkipsStatementsAndBlocksToWhereTheyEnd) {
  struct Case {
    std::string_view text;  // a statement, then what follows it
    SkipEnd end;
    std::string_view offset_at;  // the text at the reported offset
    std::string_view next;       // the next token's text after the skip
  };
  const Case cases[] = {
      {"option routers 10.0.0.1, 10.0.0.2; next", SkipEnd::kSemicolon, ";", "next"},
      {"option domain-name \"a;b}{#\"; next", SkipEnd::kSemicolon, ";", "next"},
      {"option x 1 # comment; }\n; next", SkipEnd::kSemicolon, ";", "next"},
      {"host h { hardware ethernet 0:1:2:3:4:5; fixed-address 10.0.0.5; } next", SkipEnd::kBlock, "}", "next"},
      {"class \"c\" { match if x = \"}\"; } ; next", SkipEnd::kBlock, "}", "next"},
      {"on commit { if a { b; } else { c; } # }\n } next", SkipEnd::kBlock, "}", "next"},
      {"option space code 1 = { a, b }; next", SkipEnd::kBlock, "}", "next"},
      {"option routers 10.0.0.1\n}", SkipEnd::kClose, "1", "}"},
      {"option name \"x\" }", SkipEnd::kClose, "\"", "}"},
      {"option routers 10.0.0.1 # a comment; with } in it\n}", SkipEnd::kClose, "1 #", "}"},
      {"authoritative", SkipEnd::kEnd, "e", ""},
      {"option x \"never closed;", SkipEnd::kUnterminatedString, "\"", ""},
      {"host h { a \"never closed; }", SkipEnd::kUnterminatedString, "\"", ""},
      {"host h { group { x; }", SkipEnd::kUnclosedBlock, "{", ""},
  };
  for (const Case& c : cases) {
    Lexer lx(c.text);
    // The statement's first token is taken with Next and passed in, so the skip starts right after
    // it.
    const Token first = lx.Next();
    const Skipped s = lx.SkipStatement(first);
    EXPECT_EQ(s.end, c.end) << c.text;
    EXPECT_EQ(c.text.substr(s.offset, c.offset_at.size()), c.offset_at) << c.text;
    EXPECT_EQ(lx.Next().text, c.next) << c.text;
  }
}

TEST(Lexer, LinesCountForwardAndBack) {
  Lexer lx("a\nb\r\n\nc \"x\ny\" d");
  const std::string_view text = lx.text();
  EXPECT_EQ(lx.Line(text.find('c')), 4);
  EXPECT_EQ(lx.Line(text.find('d')), 5);
  // Asking for earlier offsets after later ones must still give the right lines, so the result
  // does not depend on the order of calls.
  EXPECT_EQ(lx.Line(0), 1);
  EXPECT_EQ(lx.Line(text.find('b')), 2);
  EXPECT_EQ(lx.Line(text.size() + 10), 5);
}

TEST(Lexer, UnescapesQuotedText) {
  struct Case {
    std::string_view raw, value;
  };
  // An octal escape takes up to three digits, so \1012 is 'A' then '2', and \x takes up to two hex
  // digits, so \x4 is one byte. When no hex digit follows \x, as in \xg, or an unknown letter such
  // as \q follows the backslash, the backslash is dropped and the letter kept. A lone trailing
  // backslash stays as it is.
  const Case cases[] = {
      {"plain", "plain"},           {R"(a\"b)", "a\"b"}, {R"(\t\r\n\b)", "\t\r\n\b"}, {R"(\101\1012)", "AA2"},
      {R"(\x41\x4a\x4)", "AJ\x04"}, {R"(\xg)", "xg"},    {R"(\q\\)", "q\\"},          {"end\\", "end\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(Unescape(c.raw), c.value) << c.raw;
}

}  // namespace
}  // namespace dhcpconf
