#include "exporter/healthz.hpp"

#include <gtest/gtest.h>

namespace exporter {
namespace {

TEST(Healthz, BodyBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"tarnwick", "{\"status\":\"ok\",\"message\":\"tarnwick is running normally.\"}\n"},
      {"a<b>&c", "{\"status\":\"ok\",\"message\":\"a\\u003cb\\u003e\\u0026c is running normally.\"}\n"},
      {"q\"\\", "{\"status\":\"ok\",\"message\":\"q\\\"\\\\ is running normally.\"}\n"},
      {"\xe2\x80\xa8\xe2\x80\xa9", "{\"status\":\"ok\",\"message\":\"\\u2028\\u2029 is running normally.\"}\n"},
      {"bad\xff", "{\"status\":\"ok\",\"message\":\"bad\\ufffd is running normally.\"}\n"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(HealthzBody(name), want) << name;
}

TEST(Healthz, HandlerAnswersEveryMethodAlike) {
  const auto h = HealthzHandler(MetricsServer{"tarnwick", "1.0.0", ":8090", "/metrics"});
  for (const char* method : {"GET", "POST", "HEAD", "DELETE"}) {
    http::Request req;
    req.method = method;
    req.target = req.path = "/healthz";
    req.query = "x=1";
    http::Response res;
    h(req, res);
    EXPECT_EQ(res.status, 200) << method;
    EXPECT_EQ(res.HeaderValue("Content-Type"), "application/json");
    EXPECT_EQ(res.body, "{\"status\":\"ok\",\"message\":\"tarnwick is running normally.\"}\n");
  }
}

}  // namespace
}  // namespace exporter
