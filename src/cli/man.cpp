/*
 * Builds a man page as roff text. ManPage writes NAME, SYNOPSIS, DESCRIPTION, OPTIONS and the
 * application's own sections, passing text through RoffText, or RoffArgument for quoted macro
 * arguments. Only afterwards does it write the .TH header, because the header also declares a "?"
 * fallback for each non-ASCII code point found in the body. AppendParagraphs turns long texts into
 * .PP paragraphs and sets indented examples in no-fill mode.
 */
#include "cli/man.hpp"

#include <cstdint>
#include <set>
#include <string>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace cli {

namespace {

// A quoted macro argument: RoffText with double quotes written as \(dq.
std::string RoffArgument(std::string_view text) {
  // A plain double quote would end a quoted macro argument, hence the named glyph.
  std::string out = "\"";
  for (const char c : RoffText(text)) {
    if (c == '"') {
      out.append("\\(dq");
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only ASCII letters change; other bytes, UTF-8 sequences included, pass through.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A section's text: paragraphs separated by a blank line; a paragraph whose every line begins with
// two blanks is an example, kept line for line without them and set in no-fill mode.
void AppendParagraphs(std::string& out, std::string_view text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    // Splits at each blank line; empty pieces, such as between four line breaks in a row, are
    // skipped.
    const std::size_t end = rest.find("\n\n");
    const std::string_view paragraph = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    if (paragraph.empty()) continue;
    bool example = true;
    for (std::string_view lines = paragraph; example && !lines.empty();) {
      const std::size_t eol = lines.find('\n');
      // The first line without two leading blanks ends the check and makes the paragraph ordinary
      // text.
      example = lines.starts_with("  ");
      lines = eol == std::string_view::npos ? std::string_view() : lines.substr(eol + 1);
    }
    if (!example) {
      out.append(".PP\n").append(RoffText(paragraph)).push_back('\n');
      continue;
    }
    out.append(".PP\n.RS 4\n.nf\n");
    for (std::string_view lines = paragraph; !lines.empty();) {
      const std::size_t eol = lines.find('\n');
      // Drops the two leading blanks; RoffText still escapes each line, so a line beginning with .
      // cannot become a request.
      out.append(RoffText(lines.substr(2, eol == std::string_view::npos ? eol : eol - 2))).push_back('\n');
      lines = eol == std::string_view::npos ? std::string_view() : lines.substr(eol + 1);
    }
    out.append(".fi\n.RE\n");
  }
}

}  // namespace

std::string RoffText(std::string_view text) {
  const std::string valid = base::utf8::Sanitize(text);
  std::string out;
  out.reserve(valid.size() + 8);
  for (const char c : valid) {
    switch (c) {
      case '\\': out.append("\\e"); break;
      // \- is roff's minus sign, as opposed to a bare hyphen that may be typeset as a hyphen.
      case '-': out.append("\\-"); break;
      case '\n':
      // Line breaks become blanks so that the text stays on the single roff line it is written to.
      case '\r': out.push_back(' '); break;
      default: out.push_back(c);
    }
  }
  // A line that begins with . or ' would be read as a request.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string ManPage(const App& app, std::string_view app_name) {
  std::string out;
  // "name \- summary" is what whatis and apropos index (lexgrog reads it).
  out.append(".SH NAME\n").append(RoffText(app_name));
  if (!app.man_summary().empty()) out.append(" \\- ").append(RoffText(app.man_summary()));
  out.push_back('\n');
  out.append(".SH SYNOPSIS\n.B ").append(RoffArgument(app_name)).append("\n[\\fI<flags>\\fR]\n");
  if (!app.man_description().empty()) {
    out.append(".SH DESCRIPTION\n");
    AppendParagraphs(out, app.man_description());
  }
  out.append(".SH OPTIONS\n");
  for (const Flag& f : app.flags()) {
    if (f.is_hidden()) continue;
    out.append(".TP\n");
    if (f.alias() != '\0') {
      out.append("\\fB").append(RoffText(std::string("-") + f.alias())).append("\\fR, ");
    }
    out.append("\\fB").append(RoffText(std::string("--") + (f.kind() == Kind::kBoolean ? "[no-]" : "") + f.name()));
    out.append("\\fR");
    if (f.kind() == Kind::kText) out.append("=\\fI").append(RoffText(f.Placeholder())).append("\\fR");
    if (f.is_repeatable()) out.append(" ...");
    out.push_back('\n');
    // Empty help would leave .TP without its body line, so the zero-width \& fills it.
    out.append(f.help().empty() ? std::string("\\&") : RoffText(f.help())).push_back('\n');
  }
  for (const ManSection& section : app.man_sections()) {
    out.append(".SH ").append(RoffArgument(section.title)).push_back('\n');
    AppendParagraphs(out, section.text);
    for (const ManItem& item : section.items) {
      out.append(".TP\n\\fB").append(RoffText(item.term)).append("\\fR\n");
      out.append(item.text.empty() ? std::string("\\&") : RoffText(item.text)).push_back('\n');
    }
  }

  std::string head;
  // .TH receives the upper-cased name, section 1, an empty date, the version (or the name when
  // there is none) and the manual title.
  head.append(".TH ").append(RoffArgument(Upper(app_name))).append(" 1 \"\" ");
  head.append(RoffArgument(app.version().empty() ? std::string(app_name) : app.version()));
  head.append(" \"User Commands\"\n");
  // A terminal without the glyphs (an ASCII locale) shows "?" for them instead of warning.
  std::set<char32_t> codes;
  for (std::size_t i = 0; i < out.size();) {
    const auto d = base::utf8::Decode(out, i);
    if (d.code >= 0x80 && d.code != base::utf8::kInvalid) codes.insert(d.code);
    i += d.size;
  }
  for (const char32_t c : codes) {
    // Example: U+00E9 gives "\[u00E9]" and the line ".if !c\[u00E9] .char \[u00E9] ?"; std::set
    // yields one such line per code point, in ascending order.
    const std::string glyph = fmt::format("\\[u{:04X}]", static_cast<std::uint32_t>(c));
    head.append(".if !c").append(glyph).append(" .char ").append(glyph).append(" ?\n");
  }
  return head + out;
}

}  // namespace cli
