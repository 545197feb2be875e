#include "exporter/scrape_route.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

http::Request Get(std::vector<http::Header> headers) {
  http::Request r;
  r.method = "GET";
  r.target = r.path = "/metrics";
  r.headers = std::move(headers);
  return r;
}

// The body a reply would put on the wire: streamed pieces joined, or the body as set.
std::string Body(const http::Response& r) {
  if (!r.stream) return r.body;
  struct Joiner final : http::BodyWriter {
    bool Write(std::string_view piece) override {
      text.append(piece);
      return true;
    }
    std::string text;
  } joined;
  r.stream(joined);
  return joined.text;
}

// The route over the default registry: headers of the reply, the process and handler metrics,
// and the scrape counted only once the reply is finished.
TEST(ScrapeRoute, ServesTheDefaultRegistry) {
  const auto registry = prom::NewDefaultRegistry();
  const http::Handler handler = exporter::MakeScrapeHandler(*registry);

  http::Response first;
  first.SetHeader("Content-Encoding", "br");  // left over from elsewhere: must go
  handler(Get({}), first);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.HeaderValue("Content-Type"), "text/plain; version=0.0.4; charset=utf-8; escaping=underscores");
  EXPECT_EQ(first.HeaderValue("Content-Encoding"), "");
  const std::string first_body = Body(first);
  EXPECT_THAT(first_body, ::testing::HasSubstr("\nprocess_open_fds "));
  EXPECT_THAT(first_body, ::testing::HasSubstr("\npromhttp_metric_handler_requests_in_flight 1\n"));
  const auto counted = [](const std::string& body) {
    const std::string key = "promhttp_metric_handler_requests_total{code=\"200\"} ";
    const auto at = body.find(key);
    return at == std::string::npos ? -1 : std::stoi(body.substr(at + key.size()));
  };
  const int before = counted(first_body);
  ASSERT_GE(before, 0);

  http::Response second;
  handler(Get({{"Accept", "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text"},
               {"Accept-Encoding", "identity;q=0.5"},
               {"accept-encoding", "gzip"}}),
          second);
  EXPECT_EQ(second.HeaderValue("Content-Type"),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=text; "
            "escaping=underscores");
  EXPECT_EQ(second.HeaderValue("Content-Encoding"), "gzip");
  EXPECT_FALSE(Body(second).empty());

  ASSERT_TRUE(first.on_finished);
  first.on_finished(true);
  second.on_finished(false);  // a failed write still ends the scrape, under its status
  http::Response third;
  handler(Get({}), third);
  const std::string third_body = Body(third);
  EXPECT_EQ(counted(third_body), before + 2);
  EXPECT_THAT(third_body, ::testing::HasSubstr("\npromhttp_metric_handler_requests_in_flight 1\n"));
  third.on_finished(true);
}

}  // namespace
