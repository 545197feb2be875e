/*
 * Tests that WithHeaders adds fixed headers to every response while a handler's own value for one
 * of those headers replaces it.
 */
#include "http/extra_headers.hpp"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(WithHeaders, AddsFieldsThatTheHandlerMayStillSet) {
  const Handler h = WithHeaders({{"Strict-Transport-Security", "max-age=31536000"}, {"X-Frame-Options", "deny"}},
                                [](const Request& req, Response& res) {
                                  if (req.path == "/own") res.SetHeader("X-Frame-Options", "sameorigin");
                                });
  Request plain;
  plain.path = "/";
  Response a;
  h(plain, a);
  EXPECT_EQ(a.HeaderValue("Strict-Transport-Security"), "max-age=31536000");
  EXPECT_EQ(a.HeaderValue("X-Frame-Options"), "deny");
  Request own;
  own.path = "/own";
  Response b;
  h(own, b);
  EXPECT_EQ(b.HeaderValue("X-Frame-Options"), "sameorigin");
  // Two headers, not three: the handler's value replaced the added one instead of joining it.
  EXPECT_EQ(b.headers.size(), 2u);
}

}  // namespace
}  // namespace http
