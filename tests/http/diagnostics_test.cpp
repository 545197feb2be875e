/*
 * Tests the /debug/vars endpoint: registration succeeds only once per router, every method gets
 * the same JSON with cmdline and memstats, ReadCmdline returns this process's arguments, and
 * Render escapes them.
 */
#include "http/diagnostics.hpp"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(Diagnostics, RendersCmdlineAndMemstatsForEveryMethod) {
  Router router;
  ASSERT_TRUE(diagnostics::Register(router));
  EXPECT_FALSE(diagnostics::Register(router)) << "a second registration must be refused";
  // "BREW" is no real method; the endpoint must still answer 200.
  for (const char* method : {"GET", "POST", "HEAD", "BREW"}) {
    Request req;
    req.method = method;
    req.target = req.path = "/debug/vars";
    Response res;
    router.Serve(req, res);
    EXPECT_EQ(res.status, 200) << method;
    EXPECT_EQ(res.HeaderValue("Content-Type"), "application/json; charset=utf-8");
    EXPECT_TRUE(res.body.starts_with("{\n\"cmdline\": [\"")) << res.body;
    EXPECT_NE(res.body.find("\"memstats\": {\"arena\": "), std::string::npos) << res.body;
    EXPECT_NE(res.body.find("\"rss_bytes\": "), std::string::npos);
    EXPECT_TRUE(res.body.ends_with("}\n}\n"));
  }
}

TEST(Diagnostics, CmdlineIsThisProcessAndEscaped) {
  const auto args = diagnostics::ReadCmdline();
  ASSERT_FALSE(args.empty());
  // The test binary's own name must appear in the first argument.
  EXPECT_NE(args[0].find("http_test"), std::string::npos) << args[0];
  const auto body = diagnostics::Render({"prog", "--x=<\"y\">"});
  EXPECT_TRUE(body.starts_with("{\n\"cmdline\": [\"prog\", \"--x=\\u003c\\\"y\\\"\\u003e\"],\n\"memstats\": {"))
      << body;
}

}  // namespace
}  // namespace http
