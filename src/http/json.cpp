/*
 * Appends a string as a quoted JSON literal. ASCII is escaped byte by byte, and multi-byte UTF-8
 * sequences are decoded to decide whether to copy, replace or escape them.
 */
#include "http/json.hpp"

#include "base/utf8.hpp"

namespace http {

void AppendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    const auto d = base::utf8::Decode(s, i);
    if (d.code == base::utf8::kInvalid) {
      out += "\\ufffd";
    } else if (d.code == 0x2028 || d.code == 0x2029) {
      out += d.code == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  out.push_back('"');
}

}  // namespace http
