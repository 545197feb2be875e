// What a TLS listener is asked to do, as plain values: where its certificate comes from, whether
// and how clients prove who they are, and which protocol versions, cipher suites and curves it
// offers. Read and checked by TlsServer::Create.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace http {

// How client certificates are treated, from not asking for one to requiring one that a
// configured CA signed.
enum class ClientAuth : std::uint8_t {
  kNoClientCert,                // not asked for
  kRequestClientCert,           // asked for, not required, not verified
  kRequireAnyClientCert,        // required, not verified
  kVerifyClientCertIfGiven,     // not required; verified when sent
  kRequireAndVerifyClientCert,  // required and verified
};

enum class TlsVersion : std::uint8_t { kTls10, kTls11, kTls12, kTls13 };

enum class Curve : std::uint8_t { kX25519, kP256, kP384, kP521 };

struct TlsSettings {
  // The certificate chain and its private key: a PEM file each, or PEM text given directly
  // (exactly one of the two for each). Files are read again when they change on disk.
  std::string cert_file;
  std::string cert_pem;
  std::string key_file;
  std::string key_pem;

  ClientAuth client_auth = ClientAuth::kNoClientCert;
  // The CAs that client certificates are verified against (PEM file or text).
  std::string client_ca_file;
  std::string client_ca_pem;
  // When not empty, a client certificate must carry one of these subject alternative names
  // (DNS name, e-mail address, IP address or URI, compared as text).
  std::vector<std::string> client_allowed_sans;

  TlsVersion min_version = TlsVersion::kTls12;
  TlsVersion max_version = TlsVersion::kTls13;
  // IANA names of the TLS 1.2-and-older suites to offer ("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
  // empty: the library's defaults. TLS 1.3 suites are always the library's.
  std::vector<std::string> cipher_suites;
  bool prefer_server_cipher_suites = true;
  // Key exchange groups in order of preference; empty: the library's defaults.
  std::vector<Curve> curves;
};

}  // namespace http
