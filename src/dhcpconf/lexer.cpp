/*
 * Scans one file's text, held in memory, with byte-class tables. Next skips blanks and '#'
 * comments, then returns a one-byte token, a whole quoted string or a run of plain bytes. Peek is
 * Next with the position restored. SkipStatement and SkipBlock use smaller stop tables and count
 * brace depth. They step over comments and strings whole, so a brace or ';' inside either never
 * counts. Line counts newlines lazily. Unescape decodes a string's raw text separately.
 */
#include "dhcpconf/lexer.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace dhcpconf {
namespace {

// Every byte not set in MakeClasses stays zero, which is kPlain. Non-ASCII bytes and ',' therefore
// continue a word.
enum CharClass : unsigned char { kPlain, kBlank, kHash, kQuote, kSemi, kOpenBrace, kCloseBrace, kSlashChar };

constexpr std::array<unsigned char, 256> MakeClasses() {
  std::array<unsigned char, 256> t{};
  for (const unsigned char c : {' ', '\t', '\r', '\n', '\f', '\v'}) t[c] = kBlank;
  t['#'] = kHash;
  t['"'] = kQuote;
  t[';'] = kSemi;
  t['{'] = kOpenBrace;
  t['}'] = kCloseBrace;
  t['/'] = kSlashChar;
  return t;
}
// The tables are built at compile time, so a lookup is a single index.
constexpr std::array<unsigned char, 256> kClass = MakeClasses();

// Inside a skipped block only these bytes matter.
constexpr std::array<bool, 256> MakeBlockStops() {
  std::array<bool, 256> t{};
  for (const unsigned char c : {'#', '"', '{', '}'}) t[c] = true;
  return t;
}
constexpr std::array<bool, 256> kBlockStop = MakeBlockStops();

// Inside a skipped statement, these.
constexpr std::array<bool, 256> MakeStatementStops() {
  std::array<bool, 256> t{};
  for (const unsigned char c : {'#', '"', '{', '}', ';'}) t[c] = true;
  return t;
}
constexpr std::array<bool, 256> kStatementStop = MakeStatementStops();

inline unsigned char ClassOf(char c) noexcept { return kClass[static_cast<unsigned char>(c)]; }

// The result is -1 when c is not a digit of base. Letters count only in base 16, and `v < base`
// rejects '8' and '9' in base 8.
int DigitValue(char c, int base) noexcept {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < base ? v : -1;
}

}  // namespace

// A backslash skips the byte after it, so \" does not close the string. A backslash as the last
// byte pushes i past n, and the result is npos.
std::size_t Lexer::StringEnd(std::size_t from) const noexcept {
  const std::size_t n = text_.size();
  for (std::size_t i = from; i < n; ++i) {
    const char c = text_[i];
    if (c == '\\') {
      ++i;
    } else if (c == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

void Lexer::SkipBlanks() noexcept {
  const std::size_t n = text_.size();
  while (pos_ < n) {
    const unsigned char cls = ClassOf(text_[pos_]);
    if (cls == kBlank) {
      ++pos_;
    } else if (cls == kHash) {
      const void* nl = std::memchr(text_.data() + pos_, '\n', n - pos_);
      // A comment runs to just past its newline. When there is no newline, it runs to the end of
      // the text.
      pos_ = nl == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(nl) - text_.data()) + 1;
    } else {
      return;
    }
  }
}

Token Lexer::Next() noexcept {
  SkipBlanks();
  const std::size_t n = text_.size();
  const std::size_t at = pos_;
  // The end token's offset is the text size.
  if (at >= n) return Token{TokenKind::kEnd, {}, n};
  switch (ClassOf(text_[at])) {
    case kQuote: {
      const std::size_t end = StringEnd(at + 1);
      if (end == std::string_view::npos) {
        pos_ = n;
        return Token{TokenKind::kUnterminatedString, {}, at};
      }
      pos_ = end;
      // end is one past the closing quote, so the quotes are dropped. For `"ab"` at 0, end is 4
      // and the text is substr(1, 2), that is ab.
      return Token{TokenKind::kString, text_.substr(at + 1, end - at - 2), at};
    }
    case kSemi: ++pos_; return Token{TokenKind::kSemicolon, text_.substr(at, 1), at};
    case kOpenBrace: ++pos_; return Token{TokenKind::kOpen, text_.substr(at, 1), at};
    case kCloseBrace: ++pos_; return Token{TokenKind::kClose, text_.substr(at, 1), at};
    case kSlashChar: ++pos_; return Token{TokenKind::kSlash, text_.substr(at, 1), at};
    default: break;
  }
  std::size_t end = at + 1;
  while (end < n && ClassOf(text_[end]) == kPlain) ++end;
  pos_ = end;
  return Token{TokenKind::kWord, text_.substr(at, end - at), at};
}

Token Lexer::Peek() noexcept {
  // Only pos_ is saved; Next never touches the line counters.
  const std::size_t saved = pos_;
  const Token t = Next();
  pos_ = saved;
  return t;
}

// The scan starts at pos_, just after the '{', at depth 1. On success it returns the offset of the
// matching '}', with pos_ one past it. If the text runs out, it reports the opening brace.
Skipped Lexer::SkipBlock(std::size_t open_offset) noexcept {
  const char* const data = text_.data();
  const std::size_t n = text_.size();
  std::size_t p = pos_;
  int depth = 1;
  for (;;) {
    while (p < n && !kBlockStop[static_cast<unsigned char>(data[p])]) ++p;
    if (p >= n) {
      pos_ = n;
      return Skipped{SkipEnd::kUnclosedBlock, open_offset};
    }
    switch (data[p]) {
      case '#': {
        const void* nl = std::memchr(data + p, '\n', n - p);
        p = nl == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1;
        break;
      }
      case '"': {
        const std::size_t end = StringEnd(p + 1);
        if (end == std::string_view::npos) {
          pos_ = n;
          return Skipped{SkipEnd::kUnterminatedString, p};
        }
        p = end;
        break;
      }
      case '{':
        ++depth;
        ++p;
        break;
      default:  // '}'
        ++p;
        // A depth of zero means this '}' closes the brace that was skipped; earlier ones closed
        // nested blocks.
        if (--depth == 0) {
          pos_ = p;
          return Skipped{SkipEnd::kBlock, p - 1};
        }
        break;
    }
  }
}

// The first token decides some cases without scanning. A ';' is an empty statement, and the end, a
// '}' or an unterminated string are reported at that token. A '{' starts the statement with a
// block.
Skipped Lexer::SkipStatement(const Token& first) noexcept {
  switch (first.kind) {
    case TokenKind::kSemicolon: return Skipped{SkipEnd::kSemicolon, first.offset};
    case TokenKind::kEnd: return Skipped{SkipEnd::kEnd, first.offset};
    case TokenKind::kClose: return Skipped{SkipEnd::kClose, first.offset};
    case TokenKind::kUnterminatedString: return Skipped{SkipEnd::kUnterminatedString, first.offset};
    default: break;
  }
  const char* const data = text_.data();
  const std::size_t n = text_.size();
  if (first.kind == TokenKind::kOpen) return SkipBlockAndSemicolon(first.offset);
  // pos_ is already past `first`, because the caller read it with Next.
  std::size_t p = pos_;
  for (;;) {
    while (p < n && !kStatementStop[static_cast<unsigned char>(data[p])]) ++p;
    if (p >= n) {
      pos_ = n;
      // A missing ';' is reported at the statement's last non-blank byte, found by LastByte, not
      // at the end of the text.
      return Skipped{SkipEnd::kEnd, LastByte(first.offset, n)};
    }
    switch (data[p]) {
      case '#': {
        const void* nl = std::memchr(data + p, '\n', n - p);
        p = nl == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1;
        break;
      }
      case '"': {
        const std::size_t end = StringEnd(p + 1);
        if (end == std::string_view::npos) {
          pos_ = n;
          return Skipped{SkipEnd::kUnterminatedString, p};
        }
        p = end;
        break;
      }
      case ';': pos_ = p + 1; return Skipped{SkipEnd::kSemicolon, p};
      // A block inside the statement, as in class "x" { ... }, ends it. A ';' right after the
      // block is then taken too.
      case '{': pos_ = p + 1; return SkipBlockAndSemicolon(p);
      default:  // '}': leave it to close the enclosing block
        // pos_ stays on the '}' so that the caller's next token closes its own scope.
        pos_ = p;
        return Skipped{SkipEnd::kClose, LastByte(first.offset, p)};
    }
  }
}

Skipped Lexer::SkipBlockAndSemicolon(std::size_t open_offset) noexcept {
  const Skipped s = SkipBlock(open_offset);
  if (s.end != SkipEnd::kBlock) return s;
  SkipBlanks();
  // `};` is consumed as one statement, so the ';' is not left behind as an empty one.
  if (pos_ < text_.size() && text_[pos_] == ';') ++pos_;
  return s;
}

std::size_t Lexer::LastByte(std::size_t from, std::size_t to) const noexcept {
  // Only on the error path: walk the statement again, past comments and whole strings.
  const char* const data = text_.data();
  std::size_t last = from;
  // Comments are passed to their newline without moving `last`. A string counts as a whole and
  // sets `last` to its closing quote, or to the byte before `to` when it does not close.
  for (std::size_t p = from; p < to;) {
    const unsigned char cls = ClassOf(data[p]);
    if (cls == kHash) {
      while (p < to && data[p] != '\n') ++p;
    } else if (cls == kQuote) {
      p = std::min(StringEnd(p + 1), to);
      last = p - 1;
    } else {
      if (cls != kBlank) last = p;
      ++p;
    }
  }
  return last;
}

int Lexer::Line(std::size_t offset) noexcept {
  offset = std::min(offset, text_.size());
  const char* const data = text_.data();
  if (offset >= line_offset_) {
    line_ += static_cast<int>(std::count(data + line_offset_, data + offset, '\n'));
  } else {
    line_ -= static_cast<int>(std::count(data + offset, data + line_offset_, '\n'));
  }
  line_offset_ = offset;
  return line_;
}

std::string Unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    // A lone backslash as the last byte is kept as a backslash.
    if (c != '\\' || i + 1 == raw.size()) {
      out.push_back(c);
      continue;
    }
    const char e = raw[++i];
    switch (e) {
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case 'n': out.push_back('\n'); break;
      case 'b': out.push_back('\b'); break;
      case 'x': {
        int v = 0;
        int digits = 0;
        // \x takes at most two hex digits, so \x414 gives 'A' followed by '4'. \x with no digit
        // gives a plain 'x'.
        while (digits < 2 && i + 1 < raw.size() && DigitValue(raw[i + 1], 16) >= 0) {
          v = v * 16 + DigitValue(raw[++i], 16);
          ++digits;
        }
        if (digits == 0) {
          out.push_back('x');
        } else {
          out.push_back(static_cast<char>(v));
        }
        break;
      }
      default:
        if (DigitValue(e, 8) >= 0) {
          int v = DigitValue(e, 8);
          // Octal takes up to three digits and keeps the low byte, so \101 is 'A' and \777 (511)
          // becomes 255. \8 is not octal and gives '8'.
          for (int digits = 1; digits < 3 && i + 1 < raw.size() && DigitValue(raw[i + 1], 8) >= 0; ++digits) {
            v = v * 8 + DigitValue(raw[++i], 8);
          }
          out.push_back(static_cast<char>(v & 0xFF));
        } else {
          out.push_back(e);
        }
        break;
    }
  }
  return out;
}

}  // namespace dhcpconf
