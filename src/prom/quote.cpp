/*
 * Quotes text Go-style for error messages by way of base::Quote, and byte by byte for the Protocol
 * Buffers text form.
 */
#include "prom/quote.hpp"

#include "base/quote.hpp"

namespace prom {

std::string GoQuote(std::string_view s) { return base::Quote(s); }

std::string GoStringSlice(std::span<const std::string_view> values) {
  // Values are joined with ", "; no values give "[]string{}".
  std::string out = "[]string{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out.append(", ");
    out.append(GoQuote(values[i]));
  }
  out.push_back('}');
  return out;
}

// Each byte is handled on its own, so a multi-byte UTF-8 character becomes several octal escapes.
void AppendProtoTextString(std::string& out, std::string_view s) {
  out.push_back('"');
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out.push_back(static_cast<char>(c));
        } else {
          out.push_back('\\');
          // The three octal digits take bits 7-6, 5-3 and 2-0: byte 0xC3 (195) becomes \303.
          out.push_back(static_cast<char>('0' + (c >> 6)));
          out.push_back(static_cast<char>('0' + ((c >> 3) & 7)));
          out.push_back(static_cast<char>('0' + (c & 7)));
        }
    }
  }
  out.push_back('"');
}

}  // namespace prom
