// The path router: exact and subtree patterns, canonical-path and trailing-slash redirects.
#pragma once

#include <deque>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "http/message.hpp"

namespace http {

// The canonical form of a request path: repeated slashes folded, "." elements dropped, ".."
// removing the element before it (never above the root), a trailing slash kept. Empty → "/".
[[nodiscard]] std::string CleanPath(std::string_view path);

// Percent-decodes s; nothing when an escape is malformed.
[[nodiscard]] bool PercentDecode(std::string_view s, std::string& out);

class Router {
 public:
  // A pattern is an absolute path. Without a trailing slash it matches exactly that path; with
  // one it matches that path and everything below it ("/" matches every path). Registering the
  // same pattern twice, or a pattern that is not an absolute path, is an error.
  [[nodiscard]] base::Status Handle(std::string_view pattern, Handler handler);

  // Picks the handler for the request and runs it, or answers the redirect / not-found itself. A
  // redirect's Location is the canonical path with every byte a URL path may not hold as it is
  // (a backslash, say) percent-encoded, so that no browser reads it as another host.
  void Serve(const Request& request, Response& response) const;

  // The router as a server handler; the router must outlive it.
  [[nodiscard]] Handler AsHandler() const;

  [[nodiscard]] bool Has(std::string_view pattern) const;

 private:
  struct Route {
    std::string pattern;
    std::vector<std::string> segments;  // decoded; a subtree pattern's trailing empty segment dropped
    bool subtree = false;
    Handler handler;
  };
  // The best route for an already canonical path, or nullptr.
  const Route* Match(const std::vector<std::string>& segments, bool& exact) const;

  mutable std::shared_mutex mu_;  // guards routes_: written by Handle, read by every request
  std::deque<Route> routes_;      // never shrinks, so a matched route stays put while it runs
};

}  // namespace http
