#include "exporter/landing_page.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/read_file.hpp"
#include "exporter/text_template.hpp"

namespace exporter {
namespace {

const MetricsServer kServer{"tarnwick", "1.0.0", "0.0.0.0:8090", "/metrics"};

// The page as checked in beside this test: what a browser gets for kServer, byte for byte.
std::string ExpectedPage() {
  const auto page = base::ReadFile(TARNWICK_EXPORTER_TESTDATA "/landing_page.html", 1 << 20);
  EXPECT_TRUE(page) << page.error().text();
  return page.value_or("");
}

http::Response Call(const http::Handler& h, std::string method, std::string path, std::string query = "") {
  http::Request req;
  req.method = std::move(method);
  req.path = path;
  req.query = query;
  req.target = query.empty() ? path : path + "?" + query;
  http::Response res;
  h(req, res);
  return res;
}

TEST(LandingPage, RendersTheCheckedInPage) {
  // Name, links, version and style sheet in place, with the template's own tabs and blanks; the
  // loop leaves its marker lines behind as indented empty lines.
  const auto page = generateLandingPage(kServer);
  ASSERT_TRUE(page) << page.error().text();
  EXPECT_EQ(*page, ExpectedPage());
}

TEST(LandingPage, ValuesStandUnescaped) {
  const MetricsServer odd{"a<b>", "2\"x", "", "/m\"><script>"};
  const auto page = generateLandingPage(odd);
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<title>a<b></title>"), std::string::npos);
  EXPECT_NE(page->find("<a href=\"/m\"><script>\">"), std::string::npos);
  EXPECT_NE(page->find("Version: 2\"x\n"), std::string::npos);
}

TEST(RootHandler, PageForRootOnlyAnyMethod) {
  const auto h = RootHandler(kServer);
  for (const char* method : {"GET", "POST", "HEAD", "PUT"}) {
    const auto res = Call(h, method, "/", method == std::string("GET") ? "a=b" : "");
    EXPECT_EQ(res.status, 200) << method;
    EXPECT_EQ(res.HeaderValue("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_EQ(res.body, *generateLandingPage(kServer));
  }
  const MetricsServer other{"tarnwick", "1.0.0", ":9", "/custom/metrics"};
  EXPECT_NE(Call(RootHandler(other), "GET", "/").body.find("<a href=\"/custom/metrics\">\n\t\t\t\t\tMetrics"),
            std::string::npos);
}

TEST(RootHandler, EveryOtherPathIsNotFound) {
  const auto h = RootHandler(kServer);
  for (const char* path : {"/index.html", "/x", "/metrics/", "/healthz/", "/%2F"}) {
    const auto res = Call(h, "GET", path);
    EXPECT_EQ(res.status, 404) << path;
    EXPECT_EQ(res.body, "404 page not found\n");
    EXPECT_EQ(res.HeaderValue("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(res.HeaderValue("X-Content-Type-Options"), "nosniff");
  }
}

TEST(TextTemplate, ParseAndExecuteErrors) {
  using text_template::Template;
  const std::pair<const char*, const char*> bad[] = {
      {"a {{.X", "template: t:1: unclosed action"},
      {"{{range .L}}\nx", "template: t:1: unexpected EOF"},
      {"a\n{{end}}", "template: t:2: unexpected {{end}}"},
      {"{{foo}}", "template: t:1: unexpected \"foo\" in command"},
      {"{{range foo}}{{end}}", "template: t:1: range over something other than a field: \"range foo\""},
  };
  for (const auto& [text, want] : bad) {
    const auto t = Template::Parse("t", text);
    ASSERT_FALSE(t.has_value()) << text;
    EXPECT_EQ(t.error().text(), want);
  }
  const auto t = Template::Parse("t", "[{{ .A }}|{{range .L}}<{{.B}}>{{end}}]");
  ASSERT_TRUE(t);
  text_template::Data data;
  data.fields["A"] = "{{.A}}";  // values are not templates
  data.lists["L"] = {text_template::Data{{{"B", "1"}}, {}}, text_template::Data{{{"B", "2"}}, {}}};
  std::string out;
  ASSERT_TRUE(t->Execute(data, out));
  EXPECT_EQ(out, "[{{.A}}|<1><2>]");
  data.lists["L"].push_back(text_template::Data{});
  out.clear();
  const auto st = t->Execute(data, out);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "template: t:1: can't evaluate field B");
}

}  // namespace
}  // namespace exporter
