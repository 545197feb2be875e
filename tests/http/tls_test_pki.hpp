// Certificates made for a test run, and a TLS client to talk to a TLS server under test.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace http::testing {

struct Pem {
  std::string cert;
  std::string key;
};

// A CA with certificates it issued: one for a server (127.0.0.1, localhost) and two for clients.
// Keys are P-256, made afresh for each Pki.
struct Pki {
  Pem ca;
  Pem server;
  Pem client;    // subject alternative names: DNS "scraper.example", e-mail "ops@example.org"
  Pem other_ca;  // a CA that issued nothing here
  Pem stranger;  // a client certificate from other_ca

  static Pki Make();

  // A server certificate from the same CA with its own subject common name, for reload tests,
  // valid from valid_from to valid_to seconds from now.
  [[nodiscard]] Pem ServerNamed(const std::string& common_name, long valid_from = -3600, long valid_to = 86400) const;
};

struct ClientOptions {
  std::string ca_pem;           // trusted CAs; empty: trust nothing
  std::optional<Pem> identity;  // client certificate and key
  int min_version = 0;          // TLS1_2_VERSION...; 0: the library's default
  int max_version = 0;          // below TLS 1.2 the client also lowers its security level to offer it
  std::string groups;           // key exchange groups offered ("X25519:P-256"); empty: the default
};

struct ClientResult {
  bool handshake_ok = false;
  std::string error;         // why the handshake or the exchange failed
  std::string peer_subject;  // the server certificate's common name
  std::string reply;         // everything read after sending the request
};

// Connects over fd (already connected), does the handshake, sends request and reads until the
// server closes. Closes fd.
ClientResult TlsExchange(int fd, const ClientOptions& options, const std::string& request);

}  // namespace http::testing
