// Standard base64 (RFC 4648 alphabet, '=' padding required), as HTTP Basic credentials and
// YAML's !!binary values are written.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Decodes in into out; false on a character outside the alphabet or malformed padding. Line
// breaks (CR, LF) are skipped, as base64 text is often wrapped.
[[nodiscard]] bool DecodeBase64(std::string_view in, std::string& out);

// in as base64, padded, on one line.
[[nodiscard]] std::string EncodeBase64(std::string_view in);

}  // namespace base
