/*
 * Tests Basic credential parsing, construction of BasicAuth from a map of user names to bcrypt
 * hashes, its decision on a request's Authorization header, and the RequireBasicAuth wrapper
 * around a handler. The Authorization values are fixed literals, so these checks never depend on
 * the code's own base64 decoding. Each test runs a table of cases and tags failures with the
 * case's input.
 */
#include "http/basic_auth.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace http {
namespace {

// Openwall's bcrypt test vectors: "U*U" and "U*U*" at cost 5.
constexpr const char* kHashUU = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
// A $2y$ prefix, so Create is expected to accept that variant next to $2a$.
constexpr const char* kHashUUStar = "$2y$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK";

// base64 of "prometheus:U*U" and friends, written out so the test does not share the decoder.
constexpr const char* kPrometheusRight = "Basic cHJvbWV0aGV1czpVKlU=";  // prometheus:U*U
constexpr const char* kPrometheusWrong = "Basic cHJvbWV0aGV1czpVKlUq";  // prometheus:U*U*
// A lower-case scheme name, which is expected to be accepted like "Basic".
constexpr const char* kOpsRight = "basic b3BzOlUqVSo=";                 // ops:U*U*
constexpr const char* kNobody = "Basic bm9ib2R5OlUqVQ==";               // nobody:U*U

// Builds a GET for /metrics. A null value leaves out the Authorization header, which is the
// no-credentials case.
Request WithAuth(const char* value) {
  Request r;
  r.method = "GET";
  r.path = "/metrics";
  if (value != nullptr) r.headers.push_back({"Authorization", value});
  return r;
}

// The split is at the first colon, so passwords may hold colons while names cannot. The scheme is
// matched without case, and an empty name or password still parses. A value without a colon,
// without padding, with bytes outside base64, with another scheme, without a token, or empty must
// fail, and the outputs are checked only on success.
TEST(ParseBasicCredentials, SplitsAtTheFirstColon) {
  struct Case {
    const char* value;
    bool ok;
    const char* user;
    const char* password;
  } cases[] = {
      {"Basic dTpwOnc=", true, "u", "p:w"},  // u:p:w
      {"BASIC dTpwOnc=", true, "u", "p:w"},
      {"Basic OnA=", true, "", "p"},      // :p
      {"Basic dTo=", true, "u", ""},      // u:
      {"Basic dXNlcg==", false, "", ""},  // user (no colon)
      {"Basic dTpwOnc", false, "", ""},   // padding missing
      {"Basic !!!!", false, "", ""},
      {"Bearer dTpwOnc=", false, "", ""},
      {"Basic", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string user;
    std::string password;
    EXPECT_EQ(ParseBasicCredentials(c.value, user, password), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(user, c.user) << c.value;
      EXPECT_EQ(password, c.password) << c.value;
    }
  }
}

TEST(BasicAuth, AllowsOnlyAUserWithTheRightPassword) {
  auto auth = BasicAuth::Create({{"prometheus", kHashUU}, {"ops", kHashUUStar}});
  ASSERT_TRUE(auth) << auth.error().text();
  struct Case {
    const char* header;
    bool allowed;
  } cases[] = {
      {kPrometheusRight, true}, {kPrometheusWrong, false}, {kOpsRight, true},
      {kNobody, false},         {nullptr, false},          {"Basic !", false},
  };
  for (int round = 0; round < 2; ++round) {  // the second round meets remembered checks
    for (const auto& c : cases) {
      EXPECT_EQ((*auth)->Allows(WithAuth(c.header)), c.allowed)
          << (c.header ? c.header : "(none)") << " round " << round;
    }
  }
}

TEST(BasicAuth, RefusesWhatCouldNeverLogInOrCostsTooMuch) {
  // Swaps only the cost: substr(6) keeps "$CCC…", so the result is "$2a$31$CCC…" with the same
  // salt and checksum.
  const std::string dear = "$2a$31" + std::string(kHashUU).substr(6);
  struct Case {
    std::map<std::string, std::string> users;
    const char* want;
  } cases[] = {
      {{{"prometheus", kHashUU}, {"ops", "plain-text"}},
       "basic auth user \"ops\": not a bcrypt hash: it must start with $2a$, $2b$ or $2y$"},
      {{{"prometheus", kHashUU}, {"ops", dear}}, "basic auth user \"ops\": bcrypt cost 31 is above the maximum of 17"},
      {{{"prom:etheus", kHashUU}},
       "basic auth user \"prom:etheus\": the user name holds ':', which ends the name in Basic credentials: it could "
       "never log in"},
      {{{"", kHashUU}}, "basic auth user \"\": the user name is empty"},
  };
  // Each map holds one bad entry, and the error must name that user and give the reason.
  for (const auto& c : cases) {
    auto auth = BasicAuth::Create(c.users);
    ASSERT_FALSE(auth) << c.want;
    EXPECT_EQ(auth.error().text(), c.want);
  }
}

TEST(RequireBasicAuth, Answers401WithAChallengeOrHandsOn) {
  auto auth = BasicAuth::Create({{"prometheus", kHashUU}});
  ASSERT_TRUE(auth);
  int served = 0;
  const Handler h = RequireBasicAuth(std::move(*auth), [&](const Request&, Response& res) {
    ++served;
    res.body = "metrics";
  });
  Response denied;
  // A wrong password gets a 401 with a "Basic" challenge and a plain-text body, and the wrapped
  // handler must not run.
  h(WithAuth(kPrometheusWrong), denied);
  EXPECT_EQ(denied.status, 401);
  EXPECT_EQ(denied.HeaderValue("WWW-Authenticate"), "Basic");
  EXPECT_EQ(denied.HeaderValue("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(denied.body, "Unauthorized\n");
  EXPECT_EQ(served, 0);
  Response allowed;
  // Accepted credentials reach the wrapped handler, and its body goes out with status 200.
  h(WithAuth(kPrometheusRight), allowed);
  EXPECT_EQ(allowed.status, 200);
  EXPECT_EQ(allowed.body, "metrics");
  EXPECT_EQ(served, 1);
}

}  // namespace
}  // namespace http
