#include "exporter/routes.hpp"

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "http/diagnostics.hpp"
#include "support/temp_dir.hpp"

namespace exporter {
namespace {

namespace fs = std::filesystem;

TEST(CheckMetricsPath, RefusesPathsThatCannotBeServed) {
  const std::pair<const char*, const char*> refused[] = {
      {"", "指标路径无效: 路径为空"},
      {"metrics", "指标路径无效: \"metrics\" 不以 \"/\" 开头"},
      {"m\t\"x\"\\", R"(指标路径无效: "m\t\"x\"\\" 不以 "/" 开头)"},  // quoted as every error quotes text
      {"/", "指标路径无效: \"/\" 已被其他路由占用"},
      {"/healthz", "指标路径无效: \"/healthz\" 已被其他路由占用"},
      {"/favicon.ico", "指标路径无效: \"/favicon.ico\" 已被其他路由占用"},
      {"/debug/vars", "指标路径无效: \"/debug/vars\" 已被其他路由占用"},
      {"/pools", "指标路径无效: \"/pools\" 已被其他路由占用"},
      {"/pools.json", "指标路径无效: \"/pools.json\" 已被其他路由占用"},
      {"/pools.csv", "指标路径无效: \"/pools.csv\" 已被其他路由占用"},
      {"//metrics", "指标路径无效: \"//metrics\" 不是规范路径（应为 \"/metrics\"）"},
      {"/a/../metrics", "指标路径无效: \"/a/../metrics\" 不是规范路径（应为 \"/metrics\"）"},
  };
  for (const auto& [path, want] : refused) {
    const auto st = CheckMetricsPath(path);
    ASSERT_FALSE(st.has_value()) << path;
    EXPECT_EQ(st.error().text(), want);
  }
  for (const char* ok : {"/metrics", "/metrics/", "/x/y", "/healthz/", "/m\"q"}) {
    EXPECT_TRUE(CheckMetricsPath(ok)) << ok;
  }
}

class Routes : public ::testing::Test {
 protected:
  void SetUp() override {
    icon_ = dir_.Write("plovet.png", std::string("\x89PNG\r\n\x1a\n0123456789abcdef", 24));
    utimbuf times{1136214245, 1136214245};
    ASSERT_EQ(utime(icon_.c_str(), &times), 0);
    ASSERT_TRUE(http::diagnostics::Register(router_));
    ASSERT_TRUE(RegisterRoutes(
        router_, server_, [](const http::Request&, http::Response& r) { r.body = "scrape"; }, icon_));
  }
  http::Response Get(const std::string& target, const std::string& method = "GET",
                     std::vector<http::Header> headers = {}) {
    http::Request req;
    req.method = method;
    req.target = target;
    const auto q = target.find('?');
    req.path = target.substr(0, q);
    req.query = q == std::string::npos ? "" : target.substr(q + 1);
    req.headers = std::move(headers);
    http::Response res;
    router_.Serve(req, res);
    return res;
  }

  MetricsServer server_{"tarnwick", "1.0.0", "127.0.0.1:0", "/metrics"};
  http::Router router_;
  test_support::TempDir dir_;
  std::string icon_;
};

TEST_F(Routes, TableOfPaths) {
  struct Case {
    const char* target;
    int status;
    const char* type;
    const char* body_start;
  };
  const Case cases[] = {
      {"/metrics", 200, "", "scrape"},
      {"/healthz", 200, "application/json", "{\"status\":\"ok\""},
      {"/", 200, "text/html; charset=UTF-8", "\n<!DOCTYPE html>"},
      {"/?a=b", 200, "text/html; charset=UTF-8", "\n<!DOCTYPE html>"},
      {"/favicon.ico", 200, "image/png", "\x89PNG"},
      {"/debug/vars", 200, "application/json; charset=utf-8", "{\n\"cmdline\""},
      {"/metrics/", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"/metricsx", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"/healthz/", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"/index.html", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"//metrics", 301, "text/html; charset=utf-8", "<a href=\"/metrics\">"},
      {"/x/../metrics", 301, "text/html; charset=utf-8", "<a href=\"/metrics\">"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto res = Get(c.target);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.HeaderValue("Content-Type"), c.type);
    EXPECT_TRUE(res.body.starts_with(c.body_start)) << res.body.substr(0, 60);
  }
  EXPECT_EQ(Get("//metrics?x=1").HeaderValue("Location"), "/metrics?x=1");
}

TEST_F(Routes, IconConditionalAndRange) {
  const auto first = Get("/favicon.ico");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body.size(), 24u);
  EXPECT_EQ(first.HeaderValue("Accept-Ranges"), "bytes");
  const std::string lm(first.HeaderValue("Last-Modified"));
  EXPECT_EQ(lm, "Mon, 02 Jan 2006 15:04:05 GMT");
  const auto again = Get("/favicon.ico", "GET", {{"If-Modified-Since", lm}});
  EXPECT_EQ(again.status, 304);
  EXPECT_TRUE(again.body.empty());
  const auto part = Get("/favicon.ico", "GET", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, first.body.substr(0, 10));
  fs::remove(icon_);
  const auto gone = Get("/favicon.ico");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, "404 page not found\n");
}

TEST_F(Routes, SecondRegistrationAndBadPathsFail) {
  EXPECT_FALSE(RegisterRoutes(
      router_, server_, [](const http::Request&, http::Response&) {}, icon_));
  http::Router fresh;
  MetricsServer bad = server_;
  bad.metrics_path = "/healthz";
  const auto st = RegisterRoutes(
      fresh, bad, [](const http::Request&, http::Response&) {}, icon_);
  ASSERT_FALSE(st.has_value());
  EXPECT_FALSE(fresh.Has("/healthz"));
}

}  // namespace
}  // namespace exporter
