// JSON string literals for handler bodies, escaped so they are safe inside HTML as well.
#pragma once

#include <string>
#include <string_view>

namespace http {

// Appends s as a quoted JSON string: the usual escapes, plus <, >, & as \u003c, \u003e, \u0026,
// U+2028 and U+2029 escaped, and every invalid UTF-8 byte written as \ufffd.
void AppendJSONString(std::string& out, std::string_view s);

}  // namespace http
