// Tokens of dhcpd's configuration language, over one file's text held in memory.
//
// The lexer knows only what the reader needs: words, quoted strings, braces, ';' and '/'. '#' starts a comment
// that runs to the end of the line, outside quoted strings; inside them every byte is text, and a backslash
// escapes the byte after it. Skipping a statement or a block is a byte scan that never builds tokens, so that
// class files of hundreds of thousands of lines cost little more than reading them. Line numbers are counted
// only when asked for, forward from the last one asked.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dhcpconf {

enum class TokenKind {
  kEnd,                 // end of the text
  kWord,                // a run of bytes up to a blank or one of ; { } " # /
  kString,              // a quoted string; text is the raw bytes between the quotes
  kOpen,                // {
  kClose,               // }
  kSemicolon,           // ;
  kSlash,               // /
  kUnterminatedString,  // a '"' with no closing one; offset is the opening quote
};

struct Token {
  TokenKind kind = TokenKind::kEnd;
  std::string_view text;
  std::size_t offset = 0;
};

// How a skipped statement ended.
enum class SkipEnd {
  kSemicolon,           // at its ';'
  kBlock,               // after its block's closing brace (and a ';' right after it, if any)
  kClose,               // before a '}' that closes the enclosing block: the ';' is missing
  kEnd,                 // at the end of the text: the ';' is missing
  kUnterminatedString,  // a quoted string with no closing quote
  kUnclosedBlock,       // the text ended inside a block
};

struct Skipped {
  SkipEnd end = SkipEnd::kSemicolon;
  // kClose, kEnd: where the statement's last byte is (where the ';' belongs); kUnterminatedString: the opening
  // quote; kUnclosedBlock: the '{' that is not closed.
  std::size_t offset = 0;
};

class Lexer {
 public:
  explicit Lexer(std::string_view text) noexcept : text_(text) {}

  [[nodiscard]] Token Next() noexcept;
  [[nodiscard]] Token Peek() noexcept;

  // Skips the rest of a statement whose first token `first` was just read.
  [[nodiscard]] Skipped SkipStatement(const Token& first) noexcept;

  // Skips a block whose '{' was just read, up to and including its matching '}'.
  [[nodiscard]] Skipped SkipBlock(std::size_t open_offset) noexcept;

  // 1-based line of a byte offset.
  [[nodiscard]] int Line(std::size_t offset) noexcept;

  [[nodiscard]] std::string_view text() const noexcept { return text_; }

 private:
  // Moves pos_ past blanks and comments.
  void SkipBlanks() noexcept;
  // SkipBlock, then a ';' right after the block if there is one.
  [[nodiscard]] Skipped SkipBlockAndSemicolon(std::size_t open_offset) noexcept;
  // The offset of the last byte in [from, to) outside blanks and comments.
  [[nodiscard]] std::size_t LastByte(std::size_t from, std::size_t to) const noexcept;
  // From just after an opening quote: the offset just past the closing one, or npos.
  [[nodiscard]] std::size_t StringEnd(std::size_t from) const noexcept;

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_offset_ = 0;  // Line() counts on from here
  int line_ = 1;
};

// The value of a quoted string's raw text: \t \r \n \b, \NNN octal, \xNN hex, and \c for any other c.
[[nodiscard]] std::string Unescape(std::string_view raw);

}  // namespace dhcpconf
