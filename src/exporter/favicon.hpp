// The icon at "/favicon.ico": a PNG from the host's icon theme, served as a static file.
#pragma once

#include <string>
#include <string_view>

#include "http/message.hpp"

namespace exporter {

inline constexpr std::string_view kIconPath = "/usr/share/icons/hicolor/48x48/apps/plovet.png";

// Serves the file at path (opened afresh per request) with conditional and range requests.
[[nodiscard]] http::Handler IconHandler(std::string path = std::string(kIconPath));

}  // namespace exporter
