// The runtime diagnostics route: the process's command line and memory figures as JSON.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "http/router.hpp"

namespace http::diagnostics {

inline constexpr std::string_view kPath = "/debug/vars";

// Captures the command line now and registers kPath on the router. The reply answers every
// method with a JSON object holding "cmdline" (the arguments as strings) and "memstats" (the C
// allocator's figures and the resident and virtual size in bytes).
[[nodiscard]] base::Status Register(Router& router);

// The reply body for a command line, as the route renders it.
[[nodiscard]] std::string Render(const std::vector<std::string>& cmdline);

// The process's arguments, from /proc/self/cmdline; empty if it cannot be read.
[[nodiscard]] std::vector<std::string> ReadCmdline();

}  // namespace http::diagnostics
