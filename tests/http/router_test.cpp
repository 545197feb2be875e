/*
 * Tests CleanPath and PercentDecode through tables, then Router registration and dispatch. In
 * dispatch, exact and subtree patterns match decoded segments and unclean paths get a 301 to the
 * cleaned form. The redirect tests check that the Location is percent-encoded so it stays on this
 * host and that following it reaches the intended route.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include <string>

#include "http/error_reply.hpp"

namespace http {
namespace {

// Each handler writes its own name as the body, so a check can tell which route served the
// request.
Handler Named(std::string name) {
  return [name](const Request&, Response& r) { r.body = name; };
}

// Splits at the first '?': "/metrics?x=1" gives path "/metrics" and query "x=1", and with no '?'
// the query is empty; the path is left undecoded.
Request Get(std::string target, std::string method = "GET") {
  Request r;
  r.method = std::move(method);
  r.target = target;
  const auto q = target.find('?');
  r.path = target.substr(0, q);
  r.query = q == std::string::npos ? "" : target.substr(q + 1);
  return r;
}

// Doubled slashes collapse, "." drops, ".." removes the previous segment but never climbs above
// the root, and a trailing slash survives; "%2e%2e" is not treated as a parent step.
TEST(CleanPath, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"//", "/"},
      {"//metrics", "/metrics"},
      {"/a//b", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/../../a", "/a"},
      {"/a/b/", "/a/b/"},
      {"/a/b//", "/a/b/"},
      {"/a/.", "/a"},
      {"/a/..", "/"},
      {"/x/../metrics", "/metrics"},
      {"/./", "/"},
      {"/a/%2e%2e/b", "/a/%2e%2e/b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

// A bad hex digit, or a '%' with fewer than two characters after it, fails.
TEST(PercentDecode, ValidAndMalformed) {
  std::string out;
  EXPECT_TRUE(PercentDecode("a%20b%2Fc", out));
  EXPECT_EQ(out, "a b/c");
  EXPECT_FALSE(PercentDecode("%zz", out));
  EXPECT_FALSE(PercentDecode("abc%2", out));
  EXPECT_FALSE(PercentDecode("%", out));
}

struct RouteCase {
  const char* target;
  int status;
  const char* body_or_location;  // handler name for 200, Location for 301
};

// The failure message names the target; for a 301 the Location is compared, otherwise the body.
void Check(const Router& router, const RouteCase& c, const char* method = "GET") {
  Response res;
  router.Serve(Get(c.target, method), res);
  EXPECT_EQ(res.status, c.status) << c.target;
  if (c.status == 301) {
    EXPECT_EQ(res.HeaderValue("Location"), c.body_or_location) << c.target;
  } else {
    EXPECT_EQ(res.body, c.body_or_location) << c.target;
  }
}

// "/" catches whatever no exact pattern takes; unclean targets redirect to CleanPath's result with
// the query kept, and "/metrics%2F" decodes to the segment "metrics/", which is not "metrics".
TEST(Router, FrontRoutesTable) {
  Router router;
  ASSERT_TRUE(router.Handle("/metrics", Named("metrics")));
  ASSERT_TRUE(router.Handle("/healthz", Named("healthz")));
  ASSERT_TRUE(router.Handle("/", Named("root")));
  ASSERT_TRUE(router.Handle("/favicon.ico", Named("icon")));
  ASSERT_TRUE(router.Handle("/debug/vars", Named("vars")));
  const RouteCase cases[] = {
      {"/metrics", 200, "metrics"},
      {"/metrics?x=1", 200, "metrics"},
      {"/healthz", 200, "healthz"},
      {"/favicon.ico", 200, "icon"},
      {"/debug/vars", 200, "vars"},
      {"/", 200, "root"},
      {"/?a=b", 200, "root"},
      {"/metrics/", 200, "root"},  // an exact pattern does not take the path with a slash
      {"/metricsx", 200, "root"},
      {"/healthz/", 200, "root"},
      {"/index.html", 200, "root"},
      {"/debug", 200, "root"},
      {"/%6detrics", 200, "metrics"},  // segments compare decoded
      {"/metrics%2F", 200, "root"},    // an encoded slash stays inside its segment
      {"//metrics", 301, "/metrics"},
      {"//metrics?x=1", 301, "/metrics?x=1"},
      {"/x/../metrics", 301, "/metrics"},
      {"/./healthz", 301, "/healthz"},
      {"/a//b/", 301, "/a/b/"},
      {"/..", 301, "/"},
  };
  for (const auto& c : cases) Check(router, c);
}

// The longest matching subtree wins and an exact pattern outranks a subtree around it; a subtree's
// path without its slash redirects to the slashed form even though "/" would match it.
TEST(Router, SubtreePatterns) {
  Router router;
  ASSERT_TRUE(router.Handle("/", Named("root")));
  ASSERT_TRUE(router.Handle("/metrics/", Named("tree")));
  ASSERT_TRUE(router.Handle("/metrics/deep/", Named("deep")));
  ASSERT_TRUE(router.Handle("/metrics/exact", Named("exact")));
  const RouteCase cases[] = {
      {"/metrics/", 200, "tree"},
      {"/metrics/a/b", 200, "tree"},
      {"/metrics/deep/", 200, "deep"},  // the longer subtree wins
      {"/metrics/deep/x", 200, "deep"},
      {"/metrics/exact", 200, "exact"},  // an exact pattern beats the subtree around it
      {"/metrics/exact/", 200, "tree"},
      {"/metrics", 301, "/metrics/"},  // the subtree's own path without its slash
      {"/metrics?q=1", 301, "/metrics/?q=1"},
      {"//metrics", 301, "/metrics/"},
      {"/metrics/deep", 301, "/metrics/deep/"},
      {"/other", 200, "root"},
  };
  for (const auto& c : cases) Check(router, c);
}

// GET gets an HTML link with the target escaped ('<' as &lt;); POST gets only the Location, with
// no body and no Content-Type.
TEST(Router, RedirectBodyAndMethods) {
  Router router;
  ASSERT_TRUE(router.Handle("/", Named("root")));
  Response get_res;
  router.Serve(Get("//a?x=<1>"), get_res);
  EXPECT_EQ(get_res.status, 301);
  EXPECT_EQ(get_res.HeaderValue("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(get_res.body, "<a href=\"/a?x=&lt;1&gt;\">Moved Permanently</a>.\n\n");
  Response post_res;
  router.Serve(Get("//a", "POST"), post_res);
  EXPECT_EQ(post_res.status, 301);
  EXPECT_EQ(post_res.HeaderValue("Location"), "/a");
  EXPECT_TRUE(post_res.body.empty());
  EXPECT_TRUE(post_res.HeaderValue("Content-Type").empty());
}

// A Location that starts "//" or "/\\" (or would after a browser drops tabs and line feeds) sends
// the browser to another host; whatever the path held, the redirect stays on this one.
TEST(Router, RedirectNeverLeavesTheHost) {
  Router router;
  ASSERT_TRUE(router.Handle("/", Named("root")));
  ASSERT_TRUE(router.Handle("/tree/", Named("tree")));
  // Backslashes, tabs, spaces, quotes, a lone '%' and non-ASCII bytes are encoded; escapes already
  // sent and ':', '@', ';', '=' pass unchanged; a leading run of slashes becomes one.
  const RouteCase cases[] = {
      {"/\\evil.example/.", 301, "/%5Cevil.example"},
      {"/\\evil.example/.?a=b", 301, "/%5Cevil.example?a=b"},
      {"//\\evil.example/", 301, "/%5Cevil.example/"},
      {"/./\\/evil.example", 301, "/%5C/evil.example"},
      {"/x/..//evil.example", 301, "/evil.example"},
      {"///evil.example", 301, "/evil.example"},
      {"/\t/evil.example/.", 301, "/%09/evil.example"},
      {"/%5Cevil.example/.", 301, "/%5Cevil.example"},  // escapes stay as they were sent
      {"/%2F%2Fevil.example/.", 301, "/%2F%2Fevil.example"},
      {"/100%/.", 301, "/100%25"},  // a lone '%' is one, encoded
      {"/caf\xC3\xA9 \"x\"/.", 301, "/caf%C3%A9%20%22x%22"},
      {"/a:b@c;d=e/.", 301, "/a:b@c;d=e"},
  };
  for (const auto& c : cases) Check(router, c);
  // The encoded path names the same route: following the redirect arrives.
  Response first;
  // The backslash survives cleaning as part of a segment; the redirect encodes it as %5C, and
  // serving that Location decodes back under /tree/.
  router.Serve(Get("//tree/\\x/."), first);
  ASSERT_EQ(first.status, 301);
  Response second;
  router.Serve(Get(std::string(first.HeaderValue("Location"))), second);
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, "tree");
  // Every Location must start with one '/', not two, and hold no backslash, tab, CR, LF or space.
  for (const auto& c : cases) {
    Response res;
    router.Serve(Get(c.target), res);
    const std::string location(res.HeaderValue("Location"));
    ASSERT_GE(location.size(), 1u) << c.target;
    EXPECT_EQ(location[0], '/') << c.target;
    EXPECT_EQ(location.find_first_of("\\\t\r\n "), std::string::npos) << c.target;
    if (location.size() > 1) {
      EXPECT_NE(location[1], '/') << c.target;
    }
  }
}

// With nothing matching, the router writes the plain-text 404 itself.
TEST(Router, WithoutCatchAllAnswersNotFound) {
  Router router;
  ASSERT_TRUE(router.Handle("/only", Named("only")));
  Response res;
  router.Serve(Get("/other"), res);
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "404 page not found\n");
  EXPECT_EQ(res.HeaderValue("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res.HeaderValue("X-Content-Type-Options"), "nosniff");
}

// A duplicate, empty or relative pattern and an empty handler are refused, and a refused pattern
// is not registered, as Has("/b") shows.
TEST(Router, RegistrationErrors) {
  Router router;
  ASSERT_TRUE(router.Handle("/a", Named("a")));
  EXPECT_FALSE(router.Handle("/a", Named("again")));
  EXPECT_FALSE(router.Handle("", Named("empty")));
  EXPECT_FALSE(router.Handle("metrics", Named("relative")));
  EXPECT_FALSE(router.Handle("/b", Handler{}));
  EXPECT_TRUE(router.Has("/a"));
  EXPECT_FALSE(router.Has("/b"));
}

// PlainError sets status and body, appends the line feed, and removes a Content-Length set before
// it.
TEST(PlainError, SetsTypeNosniffAndLineFeed) {
  Response res;
  res.SetHeader("Content-Length", "99");
  PlainError(res, 500, "Internal Server Error");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "Internal Server Error\n");
  EXPECT_EQ(res.HeaderValue("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res.HeaderValue("X-Content-Type-Options"), "nosniff");
  EXPECT_TRUE(res.HeaderValue("Content-Length").empty());
}

}  // namespace
}  // namespace http
