/*
 * Renders the landing page by filling a text template with the server's name, version, style sheet
 * and two links, and wraps that in the handler for "/". RootHandler keeps its own copy of the
 * server. For each request to exactly "/", it calls generateLandingPage, which parses the template
 * again, builds the nested data (top-level fields plus a "Links" list of Address/Text items) and
 * executes it into one string. A parse or execute failure comes back as the Result's error and
 * becomes a plain 500, with the cause logged. Nothing is cached between requests.
 */
#include "exporter/landing_page.hpp"

#include "exporter/text_template.hpp"
#include "http/error_reply.hpp"
#include "logger/logger.hpp"

namespace exporter {

// Kept as written, tabs and blanks included: the page's indentation is part of its look.
const std::string_view kLandingPageTemplate = R"(
<!DOCTYPE html>
<html>
<head>
	<meta charset="UTF-8">
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <link rel="icon" type="image/x-icon" href="/favicon.ico">
	<title>{{.Name}}</title>
	<style>{{.CSS}}</style>
</head>
<body>
	<h1>
		{{.Name}}
	</h1>
	<ul>
		{{range .Links}}
			<li>
				<a href="{{.Address}}">
					{{.Text}}
				</a>
			</li>
		{{end}}
	</ul>
	<p class="version">
		Version: {{.Version}}
	</p>
</body>
</html>
)";

// Inserted whole into the page's style element through the CSS field, so every page response
// carries the full sheet inline; its size also feeds the reserve in generateLandingPage.
const std::string_view kLandingPageCSS = R"(
/* 基础设置 */
body {
    font-family: Arial, sans-serif;
    font-size: 18px;
    line-height: 1.8;
    color: #ffffff;
    background: linear-gradient(45deg, #6e7dff, #00b5e2);
    margin: 0;
    padding: 0;
    text-align: center;
    transition: all 0.3s ease-in-out;
    min-height: 100vh;
    display: flex;
    flex-direction: column;
    justify-content: center;
    align-items: center;
    animation: gradientShift 8s infinite alternate ease-in-out;
}

/* 标题样式 */
h1 {
    font-size: 4.5em;
    font-weight: bold;
    margin: 20px 0;
    color: #fff;
    text-shadow: 3px 3px 15px rgba(0, 0, 0, 0.4);
    animation: bounce 3s infinite ease-in-out;
}

h2 {
    font-size: 2.8em;
    font-weight: 500;
    margin: 15px 0;
    color: #f0f0f0;
    text-shadow: 2px 2px 10px rgba(0, 0, 0, 0.3);
    animation: fadeInUp 2s infinite alternate ease-in-out;
}

/* 列表样式 */
ul {
    list-style: none;
    padding: 0;
    margin: 50px 0;
    display: flex;
    flex-direction: column;
    align-items: center;
}

ul li {
    width: 80%;
    max-width: 600px;
    background: rgba(255, 255, 255, 0.15);
    border-radius: 20px;
    margin: 15px 0;
    padding: 25px;
    font-size: 1.6em;
    backdrop-filter: blur(10px);
    transition: transform 0.4s ease, box-shadow 0.4s ease;
    cursor: pointer;
    animation: float 5s infinite alternate ease-in-out;
}

ul li:hover {
    transform: translateY(-5px) scale(1.05);
    box-shadow: 0 10px 30px rgba(0, 0, 0, 0.4);
}

/* 链接样式 */
a {
    color: #ffffff;
    font-weight: bold;
    font-size: 1.5em;
    padding: 12px 25px;
    border-radius: 12px;
    background: rgba(255, 255, 255, 0.15);
    display: inline-block;
    transition: background 0.3s ease, transform 0.3s ease;
    animation: pulse 3s infinite ease-in-out;
}

a:hover {
    background: rgba(255, 255, 255, 0.25);
    transform: scale(1.1);
}

/* 段落样式 */
p {
    font-size: 1.5em;
    color: #e0e0e0;
    max-width: 800px;
    margin-top: 20px;
    text-align: center;
}

p.version {
    font-size: 1.3em;
    color: #f0f0f0;
    margin-top: 50px;
}

/* 按钮样式 */
button {
    font-size: 1.4em;
    padding: 12px 30px;
    border: none;
    border-radius: 12px;
    background: rgba(255, 255, 255, 0.2);
    color: white;
    cursor: pointer;
    transition: all 0.3s ease;
    animation: pulse 4s infinite ease-in-out;
}

button:hover {
    background: rgba(255, 255, 255, 0.3);
    transform: scale(1.1);
}

/* 响应式优化 */
@media (max-width: 768px) {
    h1 {
        font-size: 3.5em;
    }

    h2 {
        font-size: 2.2em;
    }

    ul li {
        width: 90%;
        font-size: 1.4em;
    }
}

/* 动画效果 */
@keyframes gradientShift {
    0% {
        background: linear-gradient(45deg, #6e7dff, #00b5e2);
    }
    100% {
        background: linear-gradient(45deg, #00b5e2, #6e7dff);
    }
}

@keyframes bounce {
    0%, 100% {
        transform: translateY(0);
    }
    50% {
        transform: translateY(-10px);
    }
}

@keyframes fadeInUp {
    0%, 100% {
        opacity: 0.7;
        transform: translateY(10px);
    }
    50% {
        opacity: 1;
        transform: translateY(0);
    }
}

@keyframes float {
    0% {
        transform: translateY(0);
    }
    100% {
        transform: translateY(-10px);
    }
}

@keyframes pulse {
    0% {
        transform: scale(1);
    }
    50% {
        transform: scale(1.05);
    }
    100% {
        transform: scale(1);
    }
}
)";

// Returns the rendered HTML or the first error from parsing or executing the template; of the
// server it reads only name, metrics_path and version.
base::Result<std::string> generateLandingPage(const MetricsServer& server) {
  // The link list fixes the page's list items in order: the metrics path first, then "/healthz".
  // Adding an entry here adds one more list item without touching the template.
  const LandingPageConfig config{
      .CSS = std::string(kLandingPageCSS),
      .Name = server.name,
      .Links = {{server.metrics_path, "Metrics"}, {"/healthz", "Health Check"}},
      .Version = server.version,
  };
  // Parsed on every call, so each request to "/" pays for the parse as well as the execution.
  auto tmpl = text_template::Template::Parse("landingPage", kLandingPageTemplate);
  // A parse error is handed back unchanged, so RootHandler logs the template engine's own message.
  if (!tmpl) return std::unexpected(tmpl.error());

  // The keys must match the template's names exactly. Name, CSS and Version are read as fields,
  // and the range over Links walks data.lists["Links"], whose items answer Address and Text from
  // their own fields.
  text_template::Data data;
  data.fields = {{"CSS", config.CSS}, {"Name", config.Name}, {"Version", config.Version}};
  // operator[] creates the "Links" entry, which the loop below then fills in config order.
  auto& links = data.lists["Links"];
  for (const auto& link : config.Links) {
    text_template::Data item;
    item.fields = {{"Address", link.Address}, {"Text", link.Text}};
    links.push_back(std::move(item));
  }
  // The 256 extra bytes are headroom for the name, version and link text on top of the fixed
  // template and style sheet, so short values fit without the string growing.
  std::string page;
  page.reserve(kLandingPageTemplate.size() + kLandingPageCSS.size() + 256);
  // Execute writes into page; on failure the partly written page is dropped and only the error is
  // returned.
  if (auto st = tmpl->Execute(data, page); !st) return std::unexpected(st.error());
  return page;
}

// Takes the server by value and moves it into the closure, so the handler keeps its own copy and
// later changes to the caller's object do not reach it.
http::Handler RootHandler(MetricsServer server) {
  return [server = std::move(server)](const http::Request& request, http::Response& response) {
    // Exact comparison: "/index.html", "/x" and any other path routed here get the plain-text 404
    // instead of the page.
    if (request.path != "/") {
      http::PlainError(response, 404, "404 page not found");
      return;
    }
    auto page = generateLandingPage(server);
    // The client sees only a generic 500; the detail goes to the error log, written after the
    // response is filled.
    if (!page) {
      http::PlainError(response, 500, "Internal Server Error");
      logger::Errorf("生成首页失败: {}", page.error().message);
      return;
    }
    // Status is not set on this path, so a rendered page goes out with whatever status the
    // response already holds.
    response.SetHeader("Content-Type", "text/html; charset=UTF-8");
    response.body = std::move(*page);
  };
}

}  // namespace exporter
