// Media types of bodies: by file extension, or guessed from the first bytes.
#pragma once

#include <string_view>

namespace http {

// The media type for a file name's extension (".png" → "image/png"), or empty when unknown.
[[nodiscard]] std::string_view TypeByExtension(std::string_view name);

// A media type for content nobody labelled: HTML, plain text or octet-stream, from its first
// 512 bytes.
[[nodiscard]] std::string_view DetectContentType(std::string_view data);

}  // namespace http
