/*
 * Routes requests by path to registered handlers. Handle stores each pattern split into
 * percent-decoded segments, with a trailing slash marking a subtree, and takes mu_ exclusively.
 * Serve cleans the request path and matches it under a shared lock through Match, which prefers an
 * exact pattern and otherwise takes the longest subtree prefix. Serve then either redirects to the
 * cleaned path or to the subtree's slashed form, answers 404, or calls the handler.
 */
#include "http/router.hpp"

#include <mutex>

#include "http/error_reply.hpp"

namespace http {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits an absolute path after its leading slash: "/a/b/" → {"a", "b", ""}, "/" → {""}.
std::vector<std::string_view> SplitRaw(std::string_view path) {
  std::vector<std::string_view> out;
  path.remove_prefix(1);
  for (;;) {
    const auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::vector<std::string> DecodeSegments(std::string_view path) {
  std::vector<std::string> out;
  for (auto raw : SplitRaw(path)) {
    std::string seg;
    // A segment with a broken escape such as "%zz" is kept raw, so it still matches a pattern
    // written the same way.
    if (!PercentDecode(raw, seg)) seg.assign(raw);
    out.push_back(std::move(seg));
  }
  return out;
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Bytes a path may hold as they are in a URL: unreserved, sub-delims, ':', '@' and '/'.
bool PathByte(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

// A canonical path as a redirect's Location: every other byte percent-encoded ('%' too, unless it
// starts a valid escape), so that it names the same segments and nothing a browser reads as
// another host. Browsers take a backslash for a slash and drop tabs and line feeds, so "/\evil"
// written as it is would send them to //evil, another host.
std::string LocationOf(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    // Both hex digits must exist and be valid: "%2F" is kept as it is, while "%zz" becomes
    // "%25zz".
    const bool escape = c == '%' && i + 2 < path.size() && HexValue(path[i + 1]) >= 0 && HexValue(path[i + 2]) >= 0;
    if (PathByte(c) || escape) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // High nibble, then low: a backslash (0x5C) becomes "%5C".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// The query is appended exactly as sent. Only GET and HEAD receive the HTML body; other methods
// get the 301 and Location with an empty body.
void Redirect(const Request& request, Response& response, std::string_view path) {
  std::string location = LocationOf(path);
  if (!request.query.empty()) {
    location.push_back('?');
    location += request.query;
  }
  response.status = 301;
  if (request.method == "GET" || request.method == "HEAD") {
    response.SetHeader("Content-Type", "text/html; charset=utf-8");
    response.body = "<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n\n";
  }
  response.SetHeader("Location", location);
}

}  // namespace

// Clears out first. Returns false on an escape cut short ("%4") or one with a non-hex digit,
// leaving out partly filled. Decoding happens after splitting, so "%2F" puts a slash inside one
// segment.
bool PercentDecode(std::string_view s, std::string& out) {
  out.clear();
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return false;
    const int hi = HexValue(s[i + 1]);
    const int lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// Empty and "." elements are dropped, ".." removes the previous element and is ignored at the
// root, and the trailing slash survives: "/a/./b/../c/" becomes "/a/c/", "//x" becomes "/x" and
// "a/b" becomes "/a/b".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> kept;
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto elem = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(elem);
  }
  std::string out;
  for (auto e : kept) {
    out.push_back('/');
    out.append(e);
  }
  if (out.empty()) return "/";
  if (path.back() == '/') out.push_back('/');
  return out;
}

// Duplicates are found by exact pattern text, so "/a%62" and "/ab" both register; they decode
// alike, and the one registered first wins in Match.
base::Status Router::Handle(std::string_view pattern, Handler handler) {
  if (pattern.empty() || pattern.front() != '/') {
    return base::Fail("http: invalid pattern \"" + std::string(pattern) + "\": not an absolute path");
  }
  if (!handler) return base::Fail("http: nil handler for pattern \"" + std::string(pattern) + "\"");
  Route route;
  route.pattern.assign(pattern);
  route.subtree = pattern.back() == '/';
  route.segments = DecodeSegments(pattern);
  // Dropping the empty last segment of a subtree gives "/api/" the segments {"api"} and "/" the
  // segments {}, so "/" catches every path.
  if (route.subtree) route.segments.pop_back();
  route.handler = std::move(handler);
  std::unique_lock lock(mu_);
  for (const auto& r : routes_) {
    if (r.pattern == pattern) {
      return base::Fail("http: pattern \"" + std::string(pattern) + "\" is already registered");
    }
  }
  routes_.push_back(std::move(route));
  return {};
}

bool Router::Has(std::string_view pattern) const {
  std::shared_lock lock(mu_);
  for (const auto& r : routes_) {
    if (r.pattern == pattern) return true;
  }
  return false;
}

const Router::Route* Router::Match(const std::vector<std::string>& segments, bool& exact) const {
  const Route* best = nullptr;
  exact = false;
  for (const auto& r : routes_) {
    const auto n = r.segments.size();
    if (!r.subtree) {
      if (segments == r.segments) {
        exact = true;
        return &r;  // an exact pattern is the most specific possible
      }
      continue;
    }
    // A subtree needs more path segments than it has: "/api" ({"api"}) misses pattern "/api/",
    // while "/api/" ({"api", ""}) matches it.
    if (segments.size() <= n) continue;
    if (!std::equal(r.segments.begin(), r.segments.end(), segments.begin())) continue;
    // The longest prefix wins, and on a tie the first registered one is kept.
    if (best == nullptr || n > best->segments.size()) best = &r;
  }
  // A subtree pattern matches its own path exactly when nothing follows the trailing slash.
  if (best != nullptr && segments.size() == best->segments.size() + 1 && segments.back().empty()) exact = true;
  return best;
}

void Router::Serve(const Request& request, Response& response) const {
  const std::string_view path = request.path;
  if (path.empty() || path.front() != '/') {
    PlainError(response, 404, "404 page not found");
    return;
  }
  const std::string clean = CleanPath(path);
  const Route* route = nullptr;
  {
    std::shared_lock lock(mu_);
    auto segments = DecodeSegments(clean);
    bool exact = false;
    route = Match(segments, exact);
    // "/tree" with only "/tree/" registered: adding an empty segment gives {"tree", ""}, which
    // matches that subtree exactly. A registered "/tree" is an exact match and stops this.
    if (!exact && clean.back() != '/') {
      // "/tree" where only "/tree/" is registered: send the client to the subtree.
      segments.emplace_back();
      bool slash_exact = false;
      const Route* slashed = Match(segments, slash_exact);
      if (slashed != nullptr && slash_exact && slashed->subtree) {
        lock.unlock();
        // Redirects to clean + "/", so a path that also needed cleaning is fixed in the same hop.
        Redirect(request, response, clean + "/");
        return;
      }
    }
    // Compared with the raw path, so "/a//b" is sent to "/a/b" before any 404 is decided.
    if (clean != path) {
      lock.unlock();
      Redirect(request, response, clean);
      return;
    }
    if (route == nullptr) {
      lock.unlock();
      PlainError(response, 404, "404 page not found");
      return;
    }
  }
  route->handler(request, response);
}

// The handler captures this, so the Router must outlive every copy of it.
Handler Router::AsHandler() const {
  return [this](const Request& request, Response& response) { Serve(request, response); };
}

}  // namespace http
