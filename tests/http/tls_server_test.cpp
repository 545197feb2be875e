/*
 * Tests the TLS front end of the HTTP server: client-certificate modes, protocol versions, cipher
 * suites and curves, plain HTTP sent to the TLS port, reloading the certificate from disk,
 * validity warnings, and the full Server on a loopback listener. Most tests run one connection at
 * a time through ServeOne. It gives the server end of a Unix socket pair to a thread that calls
 * TlsServer::Accept and answers "hello", while the client end runs TlsExchange on the calling
 * thread. The fixture writes the shared test PKI's server pair into a temporary directory and
 * records every reload outcome. Tests rewrite those files, then connect or call Current to see the
 * effect.
 */
#include "http/tls_server.hpp"

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/server.hpp"
#include "support/temp_dir.hpp"
#include "tls_test_pki.hpp"

namespace http {
namespace {

using test_support::TempDir;
using testing::ClientOptions;
using testing::ClientResult;
using testing::Pki;

// A function-local static, so the PKI is built on the first call and then shared by every test in
// the process. Certificates from different tests therefore chain to the same CA.
const Pki& TestPki() {
  static const Pki p = Pki::Make();
  return p;
}

// The request that Exchange sends; ServeOne's server thread reads only up to the blank line that
// ends it.
constexpr std::string_view kRequest = "GET / HTTP/1.1\r\nHost: test\r\n\r\n";
// Content-Length 5 covers the "hello" body, which the server thread passes to Write separately
// from these headers.
constexpr std::string_view kReply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n";

// Outcome of one connection as seen from both ends; ServeOne sets at most one of the two server
// fields, and neither when a request was read and answered.
struct Served {
  ClientResult client;
  std::string server_error;  // the handshake error the server saw, if any
  bool server_ended_quietly = false;
};

// One connection over a socket pair: the server accepts with tls and answers a request with
// "hello"; the client side runs talk.
Served ServeOne(TlsServer& tls, const std::function<ClientResult(int)>& talk) {
  // fds[1] goes to the server thread wrapped in a UniqueFd, and fds[0] goes to talk; TlsExchange
  // closes the fd it is given.
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Served out;
  // The two ends must run on different threads, because each blocks in the handshake waiting for
  // the other. The join below finishes every write to out before it is returned.
  std::thread server([&] {
    auto t = tls.Accept(base::UniqueFd(fds[1]));
    if (!t) {
      out.server_error = t.error().text();
      return;
    }
    // Accept succeeded but returned no connection: the connection ended without a handshake error,
    // as for plain HTTP or a client that closed at once.
    if (*t == nullptr) {
      out.server_ended_quietly = true;
      return;
    }
    std::string got;
    char buf[4096];
    // Reads until the blank line that ends the headers; an error or end of stream (n == 0) aborts
    // the connection instead of finishing it.
    while (got.find("\r\n\r\n") == std::string::npos) {
      auto n = (*t)->Read(buf, sizeof buf);
      if (!n || *n == 0) {
        (*t)->Abort();
        return;
      }
      got.append(buf, *n);
    }
    // Finish runs only when Write succeeded.
    if ((*t)->Write(kReply, "hello")) (*t)->Finish();
  });
  out.client = talk(fds[0]);
  server.join();
  return out;
}

Served Exchange(TlsServer& tls, const ClientOptions& options) {
  return ServeOne(tls, [&](int fd) { return testing::TlsExchange(fd, options, std::string(kRequest)); });
}

// Zero versions mean the library's default, and empty groups mean the default offer; identity is a
// client certificate and key.
ClientOptions ClientWith(const std::string& ca, std::optional<testing::Pem> identity = std::nullopt,
                         int min_version = 0, int max_version = 0, std::string groups = {}) {
  return ClientOptions{ca, std::move(identity), min_version, max_version, std::move(groups)};
}

// True only when the whole reply arrived, the headers and the body written after them.
bool Answered(const Served& s) { return s.client.reply.ends_with("\r\n\r\nhello"); }

class TlsServerTest : public ::testing::Test {
 protected:
  // dir_.Replace writes the file, and its return value is stored as the path the TlsServer loads.
  TlsSettings ServerSettings() const {
    TlsSettings s;
    s.cert_file = dir_.Replace("server.crt", TestPki().server.cert);
    s.key_file = dir_.Replace("server.key", TestPki().server.key);
    return s;
  }
  // Every reload report from the server is recorded in reloads_ as "ok" or as the error text. A
  // failed Create fails the expectation and returns null, so callers can stop with ASSERT_NE.
  std::unique_ptr<TlsServer> MakeServer(TlsSettings s) {
    auto made = TlsServer::Create(std::move(s), [this](const base::Status& st) {
      reloads_.push_back(st ? std::string("ok") : st.error().text());
    });
    EXPECT_TRUE(made) << made.error().text();
    return made ? std::move(*made) : nullptr;
  }
  TempDir dir_;
  std::vector<std::string> reloads_;
};

// Table-driven: each case starts from ServerSettings, applies its change, builds a fresh server,
// makes one exchange and compares Answered with served.
TEST_F(TlsServerTest, ClientCertificatesAndVersionsAsConfigured) {
  const ClientOptions trusting = ClientWith(TestPki().ca.cert);
  const ClientOptions with_cert = ClientWith(TestPki().ca.cert, TestPki().client);
  const ClientOptions with_stranger = ClientWith(TestPki().ca.cert, TestPki().stranger);
  auto tls12_only = [](ClientOptions o) {
    o.max_version = TLS1_2_VERSION;
    return o;
  };
  // verify(mode) returns a change that sets the mode and trusts the test CA for client
  // certificates; the kRequireAnyClientCert and kRequestClientCert rows set no CA, so a stranger's
  // certificate passes "any required".
  const auto verify = [](ClientAuth mode) {
    return [mode](TlsSettings& s) {
      s.client_auth = mode;
      s.client_ca_pem = TestPki().ca.cert;
    };
  };
  // Rows also show the defaults. With no change, a client at most at TLS 1.1 is refused, so the
  // default minimum is 1.2. Required verification fails over TLS 1.2 when no certificate is sent.
  // Cipher-suite rows force a TLS 1.2 client, and the ECDSA suite fits the P-256 key where the RSA
  // one cannot.
  struct Case {
    const char* name;
    std::function<void(TlsSettings&)> change;
    ClientOptions client;
    bool served;
  } cases[] = {
      {"trusted CA", [](TlsSettings&) {}, trusting, true},
      {"client trusts another CA", [](TlsSettings&) {}, ClientWith(TestPki().other_ca.cert), false},
      {"required and verified, none sent", verify(ClientAuth::kRequireAndVerifyClientCert), trusting, false},
      {"required and verified, sent", verify(ClientAuth::kRequireAndVerifyClientCert), with_cert, true},
      {"required and verified, from another CA", verify(ClientAuth::kRequireAndVerifyClientCert), with_stranger, false},
      {"required and verified, over TLS 1.2 without", verify(ClientAuth::kRequireAndVerifyClientCert),
       tls12_only(trusting), false},
      {"verified if given, none sent", verify(ClientAuth::kVerifyClientCertIfGiven), trusting, true},
      {"verified if given, from another CA", verify(ClientAuth::kVerifyClientCertIfGiven), with_stranger, false},
      {"any required, none sent", [](TlsSettings& s) { s.client_auth = ClientAuth::kRequireAnyClientCert; }, trusting,
       false},
      {"any required, from another CA", [](TlsSettings& s) { s.client_auth = ClientAuth::kRequireAnyClientCert; },
       with_stranger, true},
      {"requested, none sent", [](TlsSettings& s) { s.client_auth = ClientAuth::kRequestClientCert; }, trusting, true},
      {"allowed name present",
       [&](TlsSettings& s) {
         verify(ClientAuth::kRequireAndVerifyClientCert)(s);
         s.client_allowed_sans = {"nobody.example", "ops@example.org"};
       },
       with_cert, true},
      {"allowed name absent",
       [&](TlsSettings& s) {
         verify(ClientAuth::kRequireAndVerifyClientCert)(s);
         s.client_allowed_sans = {"nobody.example"};
       },
       with_cert, false},
      {"minimum 1.3, client at most 1.2", [](TlsSettings& s) { s.min_version = TlsVersion::kTls13; },
       tls12_only(trusting), false},
      {"minimum 1.2, client at most 1.1", [](TlsSettings&) {},
       ClientWith(TestPki().ca.cert, std::nullopt, TLS1_VERSION, TLS1_1_VERSION), false},
      {"maximum 1.2, client at least 1.3", [](TlsSettings& s) { s.max_version = TlsVersion::kTls12; },
       ClientWith(TestPki().ca.cert, std::nullopt, TLS1_3_VERSION), false},
      {"maximum 1.2, client at most 1.2", [](TlsSettings& s) { s.max_version = TlsVersion::kTls12; },
       tls12_only(trusting), true},
      {"cipher suite that fits the key",
       [](TlsSettings& s) { s.cipher_suites = {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384"}; }, tls12_only(trusting),
       true},
      {"only a suite for RSA keys", [](TlsSettings& s) { s.cipher_suites = {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"}; },
       tls12_only(trusting), false},
      {"curve the client offers",
       [](TlsSettings& s) {
         // X25519 is in the client's default offer, so the handshake agrees on it; the next row
         // offers only X25519 and P-256 against a server limited to P-521.
         s.curves = {Curve::kP384, Curve::kX25519};
       },
       trusting, true},
      {"curves the client does not offer", [](TlsSettings& s) { s.curves = {Curve::kP521}; },
       ClientWith(TestPki().ca.cert, std::nullopt, 0, 0, "X25519:P-256"), false},
  };
  for (const auto& c : cases) {
    // Settings are rebuilt for each case, so one row's change never carries over to the next.
    TlsSettings s = ServerSettings();
    c.change(s);
    auto tls = MakeServer(s);
    ASSERT_NE(tls, nullptr) << c.name;
    const Served got = Exchange(*tls, c.client);
    // On a mismatch the message shows both ends' errors, client first.
    EXPECT_EQ(Answered(got), c.served) << c.name << ": " << got.client.error << " / " << got.server_error;
    if (!c.served) {
      // A refusal must be reported by at least one end, not merely show up as a missing body.
      EXPECT_FALSE(got.server_error.empty() && got.client.error.empty()) << c.name;
    }
  }
}

// A cleartext request to the TLS server gets a plain 400 reply, and Accept returns no connection
// rather than an error. The same holds for a client that closes before sending anything.
TEST_F(TlsServerTest, PlainHttpIsAnswered400AndAQuietClientIsNotAnError) {
  auto tls = MakeServer(ServerSettings());
  ASSERT_NE(tls, nullptr);
  const Served plain = ServeOne(*tls, [](int fd) {
    ClientResult r;
    // MSG_NOSIGNAL keeps a send to a peer that has already closed from raising SIGPIPE.
    EXPECT_EQ(::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(kRequest.size()));
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) r.reply.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return r;
  });
  // The server replies in clear text before ending the connection; the client reads until recv
  // returns zero.
  EXPECT_TRUE(plain.client.reply.starts_with("HTTP/1.1 400 Bad Request\r\n")) << plain.client.reply;
  EXPECT_TRUE(plain.client.reply.ends_with("\r\n\r\n400 Bad Request: client sent an HTTP request to an HTTPS server"))
      << plain.client.reply;
  EXPECT_TRUE(plain.server_ended_quietly);

  const Served gone = ServeOne(*tls, [](int fd) {
    ::close(fd);
    return ClientResult{};
  });
  EXPECT_TRUE(gone.server_ended_quietly);
  EXPECT_EQ(gone.server_error, "");
}

// A changed pair is picked up on the next connection. It is seen both when the files are replaced
// and when they are rewritten in place.
TEST_F(TlsServerTest, ChangedCertificateIsServedOnTheNextConnection) {
  auto tls = MakeServer(ServerSettings());
  ASSERT_NE(tls, nullptr);
  const ClientOptions trusting = ClientWith(TestPki().ca.cert);
  EXPECT_EQ(Exchange(*tls, trusting).client.peer_subject, "server");

  const auto renewed = TestPki().ServerNamed("renewed");
  dir_.Replace("server.crt", renewed.cert);
  dir_.Replace("server.key", renewed.key);
  EXPECT_EQ(Exchange(*tls, trusting).client.peer_subject, "renewed");
  // Exactly one report: creating the server and the first exchange with unchanged files reported
  // no reload.
  EXPECT_EQ(reloads_, std::vector<std::string>{"ok"});

  // Rewritten in place rather than replaced: still seen.
  const auto third = TestPki().ServerNamed("third");
  {
    // fopen with "w" truncates and rewrites the existing files, the in-place case named above.
    std::FILE* f = std::fopen((dir_.path() / "server.crt").c_str(), "w");
    std::fputs(third.cert.c_str(), f);
    std::fclose(f);
    f = std::fopen((dir_.path() / "server.key").c_str(), "w");
    std::fputs(third.key.c_str(), f);
    std::fclose(f);
  }
  EXPECT_EQ(Exchange(*tls, trusting).client.peer_subject, "third");
  // The in-place rewrite produced the second reload report.
  EXPECT_EQ(reloads_.size(), 2u);
}

// A certificate whose key has not arrived yet fails to load; the old pair keeps serving until a
// matching key appears.
TEST_F(TlsServerTest, HalfRenewedPairKeepsTheOldOneUntilTheKeyArrives) {
  auto tls = MakeServer(ServerSettings());
  ASSERT_NE(tls, nullptr);
  const ClientOptions trusting = ClientWith(TestPki().ca.cert);
  const auto renewed = TestPki().ServerNamed("renewed");

  dir_.Replace("server.crt", renewed.cert);  // the key still belongs to the old certificate
  EXPECT_EQ(Exchange(*tls, trusting).client.peer_subject, "server");
  EXPECT_EQ(Exchange(*tls, trusting).client.peer_subject, "server");
  // Two connections but one report, so an unchanged failing pair is not reported again.
  ASSERT_EQ(reloads_.size(), 1u) << "a failed reload is reported once, not on every connection";
  EXPECT_NE(reloads_[0].find("does not match the certificate"), std::string::npos) << reloads_[0];

  dir_.Replace("server.key", renewed.key);
  EXPECT_EQ(Exchange(*tls, trusting).client.peer_subject, "renewed");
  EXPECT_EQ(reloads_.back(), "ok");

  // Removing the key fails the reload but keeps the last good pair in service; the error text
  // comes from the missing file.
  std::filesystem::remove(dir_.path() / "server.key");
  EXPECT_EQ(Exchange(*tls, trusting).client.peer_subject, "renewed");
  EXPECT_NE(reloads_.back().find("no such file or directory"), std::string::npos) << reloads_.back();
}

// Create's third callback gets validity warnings, once per certificate loaded: at start for the
// expired one and again at a reload that brings a not-yet-valid one.
TEST_F(TlsServerTest, CertificateOutsideItsValidityIsReportedAtStartAndAtEachReload) {
  // Seconds per day; the expired pair runs from two days ago to one day ago, and the early pair
  // from one day ahead to two.
  constexpr long kDay = 86400;
  const auto expired = TestPki().ServerNamed("expired", -2 * kDay, -kDay);
  TlsSettings s;
  s.cert_file = dir_.Replace("server.crt", expired.cert);
  s.key_file = dir_.Replace("server.key", expired.key);
  std::vector<std::string> warnings;
  auto made = TlsServer::Create(
      s, [this](const base::Status& st) { reloads_.push_back(st ? std::string("ok") : st.error().text()); },
      [&](const std::string& problem) { warnings.push_back(problem); });
  ASSERT_TRUE(made) << made.error().text();
  TlsServer& tls = **made;
  // "2024-05-01T12:00:00Z"
  const auto is_date = [](std::string_view s) {
    // A 'd' in the pattern needs a digit, and every other character must match exactly, so only a
    // 20-character timestamp in this shape passes.
    constexpr std::string_view kForm = "dddd-dd-ddTdd:dd:ddZ";
    if (s.size() != kForm.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (kForm[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != kForm[i]) return false;
    }
    return true;
  };
  ASSERT_EQ(warnings.size(), 1u);
  const std::string expired_prefix = "TLS certificate " + s.cert_file + " expired at ";
  EXPECT_TRUE(warnings[0].starts_with(expired_prefix)) << warnings[0];
  EXPECT_TRUE(is_date(std::string_view(warnings[0]).substr(expired_prefix.size()))) << warnings[0];
  (void)tls.Current();
  EXPECT_EQ(warnings.size(), 1u) << "told once per certificate loaded, not per connection";

  const auto renewed = TestPki().ServerNamed("renewed");
  dir_.Replace("server.crt", renewed.cert);
  dir_.Replace("server.key", renewed.key);
  (void)tls.Current();
  EXPECT_EQ(reloads_, std::vector<std::string>{"ok"});
  EXPECT_EQ(warnings.size(), 1u) << "a certificate in its validity is not reported";

  const auto early = TestPki().ServerNamed("early", kDay, 2 * kDay);
  dir_.Replace("server.crt", early.cert);
  dir_.Replace("server.key", early.key);
  (void)tls.Current();
  // The early certificate is loaded, with a second "ok" report, yet it still gets its own warning.
  EXPECT_EQ(reloads_.size(), 2u);
  ASSERT_EQ(warnings.size(), 2u);
  const std::string early_prefix = "TLS certificate " + s.cert_file + " is not valid before ";
  EXPECT_TRUE(warnings[1].starts_with(early_prefix)) << warnings[1];
  EXPECT_TRUE(is_date(std::string_view(warnings[1]).substr(early_prefix.size()))) << warnings[1];
}

int ConnectTo(std::uint16_t port) {
  // A real TCP connection to the listener; the caller passes the fd to TlsExchange, which closes
  // it.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // SO_RCVTIMEO makes a blocked read give up after 30 seconds.
  timeval tv{30, 0};  // a broken server fails the test instead of hanging it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Runs the full Server with the TlsServer as its tls option on a loopback listener. Serve runs on
// its own thread, which is why error_log lines are collected under mu.
TEST_F(TlsServerTest, ServerSpeaksTlsOnEveryConnectionAndReportsFailedHandshakes) {
  auto tls = MakeServer(ServerSettings());
  ASSERT_NE(tls, nullptr);
  // Port 0 lets the kernel choose; the chosen port is read back through port().
  auto listener = Listener::Listen("127.0.0.1:0");
  ASSERT_TRUE(listener) << listener.error().text();
  std::mutex mu;
  std::vector<std::string> logged;
  ServerOptions options;
  options.tls = std::move(tls);
  options.error_log = [&](std::string_view line) {
    std::lock_guard lock(mu);
    logged.emplace_back(line);
  };
  // The handler echoes the request path as the body, so the two pipelined replies can be told
  // apart.
  Server server([](const Request& req, Response& res) { res.body = req.path; }, std::move(options));
  base::Status served;
  std::thread serving([&] { served = server.Serve(*listener); });

  // Two pipelined requests on one TLS connection, answered in order.
  const auto two = testing::TlsExchange(ConnectTo(listener->port()), ClientWith(TestPki().ca.cert),
                                        "GET /a HTTP/1.1\r\nHost: t\r\n\r\nGET /b HTTP/1.1\r\nHost: t\r\n"
                                        "Connection: close\r\n\r\n");
  EXPECT_TRUE(two.reply.starts_with("HTTP/1.1 200 OK\r\n")) << two.error;
  // The first body "/a" is followed at once by the second status line, which shows the replies
  // come back in request order on one connection.
  EXPECT_NE(two.reply.find("\r\n\r\n/aHTTP/1.1 200 OK\r\n"), std::string::npos) << two.reply;
  EXPECT_TRUE(two.reply.ends_with("\r\n\r\n/b")) << two.reply;

  const auto refused =
      testing::TlsExchange(ConnectTo(listener->port()), ClientWith(TestPki().other_ca.cert), std::string(kRequest));
  // The client trusts only the other CA, so it rejects the server's chain.
  EXPECT_EQ(refused.error, "certificate verify failed");

  // Stop ends Serve; join before reading served and before checking that no connection is left.
  server.Stop();
  serving.join();
  EXPECT_TRUE(served.has_value()) << served.error().text();
  EXPECT_EQ(server.live_connections(), 0u);
  std::lock_guard lock(mu);
  // Only the refused connection is logged. The line names the peer address and the client's
  // "unknown ca" alert as the server received it.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("http: TLS handshake error from 127.0.0.1:")) << logged[0];
  EXPECT_TRUE(logged[0].ends_with(": TLS handshake: tlsv1 alert unknown ca")) << logged[0];
}

}  // namespace
}  // namespace http
