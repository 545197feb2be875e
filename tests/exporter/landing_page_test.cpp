#include "exporter/landing_page.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exporter/text_template.hpp"

namespace exporter {
namespace {

const MetricsServer kServer{"tarnwick", "1.0.0", "0.0.0.0:8090", "/metrics"};

std::vector<std::string> LinesOf(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    const auto nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      break;
    }
    out.emplace_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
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

TEST(LandingPage, TemplateAndStyleSheetSizes) {
  EXPECT_EQ(kLandingPageTemplate.size(), 461u);
  EXPECT_EQ(kLandingPageCSS.size(), 3465u);
}

TEST(LandingPage, TemplateLinesAndIndentation) {
  // Every line of the template as it must stand: tabs in head and body, four blanks for the
  // viewport and icon lines, the loop markers on lines of their own.
  const std::vector<std::string> want = {
      "",
      "<!DOCTYPE html>",
      "<html>",
      "<head>",
      "\t<meta charset=\"UTF-8\">",
      "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">",
      "    <link rel=\"icon\" type=\"image/x-icon\" href=\"/favicon.ico\">",
      "\t<title>{{.Name}}</title>",
      "\t<style>{{.CSS}}</style>",
      "</head>",
      "<body>",
      "\t<h1>",
      "\t\t{{.Name}}",
      "\t</h1>",
      "\t<ul>",
      "\t\t{{range .Links}}",
      "\t\t\t<li>",
      "\t\t\t\t<a href=\"{{.Address}}\">",
      "\t\t\t\t\t{{.Text}}",
      "\t\t\t\t</a>",
      "\t\t\t</li>",
      "\t\t{{end}}",
      "\t</ul>",
      "\t<p class=\"version\">",
      "\t\tVersion: {{.Version}}",
      "\t</p>",
      "</body>",
      "</html>",
      "",
  };
  EXPECT_EQ(LinesOf(kLandingPageTemplate), want);
}

TEST(LandingPage, StyleSheetSectionsAndForm) {
  const std::string_view css = kLandingPageCSS;
  EXPECT_TRUE(css.starts_with("\n/* 基础设置 */\nbody {\n"));
  EXPECT_TRUE(css.ends_with("}\n"));
  EXPECT_EQ(css.find('\t'), std::string_view::npos) << "indentation is by blanks";
  const char* sections[] = {"/* 基础设置 */", "/* 标题样式 */", "/* 列表样式 */", "/* 链接样式 */",
                            "/* 段落样式 */", "/* 按钮样式 */", "/* 响应式优化 */", "/* 动画效果 */"};
  std::size_t pos = 0;
  for (const char* s : sections) {
    const auto at = css.find(s, pos);
    ASSERT_NE(at, std::string_view::npos) << s << " missing or out of order";
    pos = at + 1;
  }
  std::size_t comments = 0;
  for (auto at = css.find("/*"); at != std::string_view::npos; at = css.find("/*", at + 1)) ++comments;
  EXPECT_EQ(comments, 8u);
  // Rules in order, and the animations they name.
  const char* rules[] = {"\nbody {", "\nh1 {", "\nh2 {", "\nul {", "\nul li {", "\nul li:hover {", "\na {",
                         "\na:hover {", "\np {", "\np.version {", "\nbutton {", "\nbutton:hover {",
                         "\n@media (max-width: 768px) {", "\n@keyframes gradientShift {", "\n@keyframes bounce {",
                         "\n@keyframes fadeInUp {", "\n@keyframes float {", "\n@keyframes pulse {"};
  pos = 0;
  for (const char* r : rules) {
    const auto at = css.find(r, pos);
    ASSERT_NE(at, std::string_view::npos) << r;
    pos = at + 1;
  }
  for (const char* uses : {"animation: gradientShift 8s infinite alternate ease-in-out;",
                           "animation: bounce 3s infinite ease-in-out;", "animation: fadeInUp 2s infinite alternate ease-in-out;",
                           "animation: float 5s infinite alternate ease-in-out;", "animation: pulse 3s infinite ease-in-out;",
                           "animation: pulse 4s infinite ease-in-out;", "linear-gradient(45deg, #6e7dff, #00b5e2)",
                           "linear-gradient(45deg, #00b5e2, #6e7dff)", "backdrop-filter: blur(10px);"}) {
    EXPECT_NE(css.find(uses), std::string_view::npos) << uses;
  }
  // Every indented line uses whole steps of four blanks.
  for (const auto& line : LinesOf(css)) {
    const auto indent = line.find_first_not_of(' ');
    if (indent != std::string::npos) {
      EXPECT_EQ(indent % 4, 0u) << line;
    }
  }
}

TEST(LandingPage, RendersNameLinksVersionAndSheet) {
  const auto page = generateLandingPage(kServer);
  ASSERT_TRUE(page) << page.error().text();
  const std::string links =
      "\t<ul>\n\t\t\n"
      "\t\t\t<li>\n\t\t\t\t<a href=\"/metrics\">\n\t\t\t\t\tMetrics\n\t\t\t\t</a>\n\t\t\t</li>\n\t\t\n"
      "\t\t\t<li>\n\t\t\t\t<a href=\"/healthz\">\n\t\t\t\t\tHealth Check\n\t\t\t\t</a>\n\t\t\t</li>\n\t\t\n"
      "\t</ul>\n";
  const std::string want = std::string("\n<!DOCTYPE html>\n<html>\n<head>\n\t<meta charset=\"UTF-8\">\n") +
                           "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n" +
                           "    <link rel=\"icon\" type=\"image/x-icon\" href=\"/favicon.ico\">\n" +
                           "\t<title>tarnwick</title>\n\t<style>" + std::string(kLandingPageCSS) +
                           "</style>\n</head>\n<body>\n\t<h1>\n\t\ttarnwick\n\t</h1>\n" + links +
                           "\t<p class=\"version\">\n\t\tVersion: 1.0.0\n\t</p>\n</body>\n</html>\n";
  EXPECT_EQ(*page, want);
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
