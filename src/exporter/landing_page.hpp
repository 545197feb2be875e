// The landing page at "/": the program's name, links to the metrics and the health check,
// and its version, rendered afresh for every request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "exporter/server.hpp"
#include "http/message.hpp"

namespace exporter {

// The page template (461 bytes) and its style sheet (3465 bytes), byte for byte.
extern const std::string_view kLandingPageTemplate;
extern const std::string_view kLandingPageCSS;

struct LandingPageLink {
  std::string Address;
  std::string Text;
};

struct LandingPageConfig {
  std::string CSS;
  std::string Name;
  std::vector<LandingPageLink> Links;
  std::string Version;
};

// The page for the server: its name, the metrics path and "/healthz" as links, its version.
[[nodiscard]] base::Result<std::string> generateLandingPage(const MetricsServer& server);

// The handler of "/": the page for exactly "/", the plain-text 404 for every other path.
[[nodiscard]] http::Handler RootHandler(MetricsServer server);

}  // namespace exporter
