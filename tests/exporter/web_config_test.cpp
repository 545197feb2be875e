#include "exporter/web_config.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace exporter {
namespace {

namespace fs = std::filesystem;

// Openwall's bcrypt test vector for "U*U".
constexpr const char* kHash = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";

class WebConfigFile : public ::testing::Test {
 protected:
  std::string Write(const std::string& content) { return dir_.Write("conf/web.yml", content); }

  test_support::TempDir dir_;
};

TEST_F(WebConfigFile, EveryKeyOfTheFormat) {
  const std::string path = Write(std::string(R"(
tls_server_config:
  cert_file: server.crt
  key_file: ../keys/server.key
  client_auth_type: RequireAndVerifyClientCert
  client_ca_file: /etc/ssl/ca.pem
  min_version: TLS13
  max_version: TLS13
  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256, TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384]
  curve_preferences:
    - X25519
    - CurveP256
    - CurveP384
    - CurveP521
  prefer_server_cipher_suites: false
  client_allowed_sans: [scraper.example, 10.0.0.1]
http_server_config:
  http2: false
  headers:
    strict-transport-security: max-age=31536000
    X-Frame-Options: deny
rate_limit:
  interval: 250ms
  burst: 20
basic_auth_users:
  prometheus: )") + kHash +
                                 "\n  grafana: " + kHash + "\n");
  auto web = LoadWebConfig(path);
  ASSERT_TRUE(web) << web.error().text();
  EXPECT_EQ(web->path, path);
  ASSERT_TRUE(web->tls.has_value());
  const http::TlsSettings& t = *web->tls;
  EXPECT_EQ(t.cert_file, dir_.Path("conf/server.crt"));
  EXPECT_EQ(t.key_file, dir_.Path("keys/server.key"));
  EXPECT_EQ(t.client_ca_file, "/etc/ssl/ca.pem");
  EXPECT_EQ(t.client_auth, http::ClientAuth::kRequireAndVerifyClientCert);
  EXPECT_EQ(t.min_version, http::TlsVersion::kTls13);
  EXPECT_EQ(t.max_version, http::TlsVersion::kTls13);
  EXPECT_EQ(t.cipher_suites, (std::vector<std::string>{"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
                                                       "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384"}));
  EXPECT_EQ(t.curves, (std::vector<http::Curve>{http::Curve::kX25519, http::Curve::kP256, http::Curve::kP384,
                                                http::Curve::kP521}));
  EXPECT_FALSE(t.prefer_server_cipher_suites);
  EXPECT_EQ(t.client_allowed_sans, (std::vector<std::string>{"scraper.example", "10.0.0.1"}));
  ASSERT_EQ(web->headers.size(), 2u);
  EXPECT_EQ(web->headers[0].name, "X-Frame-Options");
  EXPECT_EQ(web->headers[1].name, "Strict-Transport-Security");
  EXPECT_EQ(web->headers[1].value, "max-age=31536000");
  EXPECT_EQ(web->users, (std::map<std::string, std::string>{{"grafana", kHash}, {"prometheus", kHash}}));
  ASSERT_TRUE(web->rate_limit.has_value());
  EXPECT_EQ(web->rate_limit->interval, std::chrono::milliseconds(250));
  EXPECT_EQ(web->rate_limit->burst, 20);
}

TEST_F(WebConfigFile, DefaultsAndSectionsThatAskForNothing) {
  struct Case {
    const char* name;
    const char* content;
    bool tls;
  } cases[] = {
      {"empty", "", false},
      {"comments only", "# nothing\n", false},
      {"versions without a certificate", "tls_server_config:\n  min_version: TLS13\n", false},
      {"null sections", "tls_server_config:\nhttp_server_config:\nbasic_auth_users:\nrate_limit:\n", false},
      // An interval of 0 turns the limit off, whatever the burst.
      {"rate limit off", "rate_limit:\n  interval: 0\n  burst: 10\n", false},
      {"certificate and key given as text",
       "tls_server_config:\n  cert: |\n    -----BEGIN CERTIFICATE-----\n  key: |\n    -----BEGIN PRIVATE KEY-----\n",
       true},
  };
  for (const auto& c : cases) {
    auto web = LoadWebConfig(Write(c.content));
    ASSERT_TRUE(web) << c.name << ": " << web.error().text();
    EXPECT_EQ(web->tls.has_value(), c.tls) << c.name;
    EXPECT_TRUE(web->headers.empty()) << c.name;
    EXPECT_TRUE(web->users.empty()) << c.name;
    EXPECT_FALSE(web->rate_limit.has_value()) << c.name;
    if (web->tls) {
      EXPECT_EQ(web->tls->cert_pem, "-----BEGIN CERTIFICATE-----\n");
      EXPECT_EQ(web->tls->min_version, http::TlsVersion::kTls12);
      EXPECT_EQ(web->tls->max_version, http::TlsVersion::kTls13);
      EXPECT_EQ(web->tls->client_auth, http::ClientAuth::kNoClientCert);
      EXPECT_TRUE(web->tls->prefer_server_cipher_suites);
    }
  }
}

TEST_F(WebConfigFile, RefusesWhatItCannotUse) {
  const std::string tls = "tls_server_config:\n  cert_file: s.crt\n  key_file: s.key\n";
  struct Case {
    const char* name;
    std::string content;
    std::string reason;
  } cases[] = {
      {"unknown top-level key", "tls_config: {}\n",
       "yaml: unmarshal errors:\n  line 1: field tls_config not found in type web.Config"},
      {"unknown nested key", tls + "  certfile: x\n",
       "yaml: unmarshal errors:\n  line 4: field certfile not found in type web.TLSConfig"},
      {"key twice", "basic_auth_users:\n  a: x\n  a: y\n",
       "yaml: unmarshal errors:\n  line 3: key \"a\" already set in map"},
      {"field twice", tls + "  key_file: t.key\n",
       "yaml: unmarshal errors:\n  line 4: field key_file already set in type web.TLSConfig"},
      {"unknown rate limit key", "rate_limit:\n  interval: 1s\n  brust: 5\n",
       "yaml: unmarshal errors:\n  line 3: field brust not found in type web.RateLimiterConfig"},
      {"interval without a unit", "rate_limit:\n  interval: 2\n  burst: 5\n",
       "yaml: unmarshal errors:\n  line 2: duration 2 has no unit: write 2s for seconds (units: ns, us, ms, s, m, h)"},
      {"negative interval", "rate_limit:\n  interval: -1s\n  burst: 5\n", "rate_limit.interval must not be negative"},
      {"negative burst", "rate_limit:\n  interval: 1s\n  burst: -5\n", "rate_limit.burst must not be negative"},
      {"no burst", "rate_limit:\n  interval: 1s\n",
       "rate_limit.burst must be at least 1: a burst of 0 refuses every request"},
      {"list where a name goes", tls + "  min_version: [TLS12]\n",
       "yaml: unmarshal errors:\n  line 4: cannot unmarshal !!seq into string"},
      {"name where a list goes", tls + "  cipher_suites: TLS_AES_128_GCM_SHA256\n",
       "yaml: unmarshal errors:\n  line 4: cannot unmarshal !!str `TLS_AES...` into []string"},
      {"word where a boolean goes", tls + "  prefer_server_cipher_suites: maybe\n",
       "yaml: unmarshal errors:\n  line 4: cannot unmarshal !!str `maybe` into bool"},
      {"list where headers go", "http_server_config:\n  headers: [a]\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into map[string]string"},
      {"certificate twice", tls + "  cert: x\n", "cannot specify both cert_file and cert"},
      {"no certificate", "tls_server_config:\n  key_file: s.key\n", "missing cert_file or cert"},
      {"no key", "tls_server_config:\n  cert_file: s.crt\n", "missing key_file or key"},
      {"client CA twice", tls + "  client_ca: x\n  client_ca_file: y\n",
       "cannot specify both client_ca_file and client_ca"},
      {"client auth type", tls + "  client_auth_type: RequireClientCert\n",
       "unknown client_auth_type \"RequireClientCert\""},
      {"version", tls + "  max_version: TLS1.3\n", "unknown max_version \"TLS1.3\""},
      {"curve", tls + "  curve_preferences: [P256]\n", "unknown curve \"P256\""},
      {"header", "http_server_config:\n  headers:\n    Content-Type: text/html\n",
       "HTTP header \"Content-Type\" can not be configured"},
      {"header value", "http_server_config:\n  headers:\n    X-Frame-Options: allow\n",
       "invalid value \"allow\" for HTTP header X-Frame-Options, expected one of: \"deny\", \"sameorigin\""},
      {"hash", "basic_auth_users:\n  prometheus: secret\n",
       "basic_auth_users \"prometheus\": not a bcrypt hash: it must start with $2a$, $2b$ or $2y$"},
      {"user name with ':'", std::string("basic_auth_users:\n  \"prom:etheus\": ") + kHash + "\n",
       "basic_auth_users \"prom:etheus\": the user name holds ':', which ends the name in Basic credentials: it "
       "could never log in"},
      {"empty user name", std::string("basic_auth_users:\n  \"\": ") + kHash + "\n",
       "basic_auth_users \"\": the user name is empty"},
      {"null user name", std::string("basic_auth_users:\n  ~: ") + kHash + "\n",
       "basic_auth_users \"\": the user name is empty"},
      {"cost above the maximum", "basic_auth_users:\n  prometheus: $2y$31" + std::string(kHash).substr(6) + "\n",
       "basic_auth_users \"prometheus\": bcrypt cost 31 is above the maximum of 17"},
  };
  for (const auto& c : cases) {
    const std::string path = Write(c.content);
    auto web = LoadWebConfig(path);
    ASSERT_FALSE(web) << c.name;
    EXPECT_EQ(web.error().text(), "加载 Web 配置文件 " + path + " 失败: " + c.reason) << c.name;
  }
  const std::string missing = dir_.Path("absent.yml");
  auto web = LoadWebConfig(missing);
  ASSERT_FALSE(web);
  EXPECT_EQ(web.error().text(),
            "加载 Web 配置文件 " + missing + " 失败: open " + missing + ": no such file or directory");
}

}  // namespace
}  // namespace exporter
