/*
 * Builds a throwaway certificate authority with OpenSSL and implements the TLS client that the
 * server tests use. Issue makes a P-256 key and an X.509 v3 certificate, signed by a given issuer
 * or by itself. PemOf turns that pair into PEM text, Load parses PEM back, and Release frees both
 * objects. Make keeps only PEM, so ServerNamed loads the CA again from PEM to sign new server
 * certificates. TlsExchange runs a blocking client handshake, sends one request and reads until
 * the server closes, turning OpenSSL's error queue into text.
 */
#include "tls_test_pki.hpp"

#include <pthread.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace http::testing {
namespace {

// Owns its two OpenSSL objects but has no destructor: whoever holds one must call Release exactly
// once.
struct Issued {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

// Prints the OpenSSL error queue to stderr before throwing, so a failed setup shows the library's
// reason.
void Check(bool ok, const char* what) {
  if (!ok) {
    ERR_print_errors_fp(stderr);
    throw std::runtime_error(std::string("test PKI: ") + what);
  }
}

// The context names both issuer and subject, which lets values such as "hash" be computed.
// X509_add_ext adds a copy at the end (-1), so the local extension is freed.
void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Issues a certificate for common_name; self-signed when issuer is null.
// Valid from `from` seconds to `to` seconds from now.
Issued Issue(const std::string& common_name, const Issued* issuer, bool is_ca, const char* usage, const char* sans,
             long from = -3600, long to = 86400) {
  // Shared by every call and atomic, so each certificate issued in the process gets a distinct
  // serial.
  static std::atomic<long> serial{1000};
  Issued out;
  out.key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  Check(out.key != nullptr, "key");
  out.cert = X509_new();
  // Version value 2 selects X.509 v3, which the extensions below require.
  X509_set_version(out.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(out.cert), serial++);
  // Offsets are seconds from now; the defaults make a certificate valid from an hour ago for one
  // day, and -2 days to -1 day makes it already expired.
  X509_gmtime_adj(X509_getm_notBefore(out.cert), from);
  X509_gmtime_adj(X509_getm_notAfter(out.cert), to);
  X509_set_pubkey(out.cert, out.key);
  X509_NAME* name = X509_get_subject_name(out.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  // With no issuer the certificate signs itself: its issuer name is its own subject, and its own
  // key signs it.
  X509* issuer_cert = issuer != nullptr ? issuer->cert : out.cert;
  X509_set_issuer_name(out.cert, X509_get_subject_name(issuer_cert));
  AddExt(out.cert, issuer_cert, NID_basic_constraints, is_ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  AddExt(out.cert, issuer_cert, NID_key_usage, is_ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  AddExt(out.cert, issuer_cert, NID_subject_key_identifier, "hash");
  if (usage != nullptr) AddExt(out.cert, issuer_cert, NID_ext_key_usage, usage);
  if (sans != nullptr) AddExt(out.cert, issuer_cert, NID_subject_alt_name, sans);
  Check(X509_sign(out.cert, issuer != nullptr ? issuer->key : out.key, EVP_sha256()) > 0, "sign");
  return out;
}

// BIO_get_mem_data points into the BIO's buffer, so the text is copied into the strings before
// BIO_free. The key is written without encryption.
Pem PemOf(const Issued& i) {
  Pem out;
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, i.cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  out.cert.assign(data, static_cast<std::size_t>(n));
  BIO_free(b);
  b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, i.key, nullptr, nullptr, 0, nullptr, nullptr);
  n = BIO_get_mem_data(b, &data);
  out.key.assign(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return out;
}

void Release(Issued& i) {
  X509_free(i.cert);
  EVP_PKEY_free(i.key);
}

// Parses a PEM pair back into objects; Check throws if either part fails to parse.
Issued Load(const Pem& pem) {
  Issued out;
  BIO* b = BIO_new_mem_buf(pem.cert.data(), static_cast<int>(pem.cert.size()));
  out.cert = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  b = BIO_new_mem_buf(pem.key.data(), static_cast<int>(pem.key.size()));
  out.key = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  Check(out.cert != nullptr && out.key != nullptr, "load");
  return out;
}

constexpr const char* kServerSans = "IP:127.0.0.1,DNS:localhost";
constexpr const char* kClientSans = "DNS:scraper.example,email:ops@example.org";

// Takes the earliest queued error and clears the rest; an empty queue means the peer simply
// closed, which is why callers clear the queue just before the call that may fail.
std::string ErrorText() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "connection closed";
  const char* r = ERR_reason_error_string(e);
  return r != nullptr ? r : "unknown";
}

}  // namespace

Pki Pki::Make() {
  Pki p;
  // The stranger gets the same names and usage as the client, so it differs only in its issuer,
  // the other CA.
  Issued ca = Issue("Test CA", nullptr, true, nullptr, nullptr);
  Issued server = Issue("server", &ca, false, "serverAuth", kServerSans);
  Issued client = Issue("client", &ca, false, "clientAuth", kClientSans);
  Issued other = Issue("Other CA", nullptr, true, nullptr, nullptr);
  Issued stranger = Issue("stranger", &other, false, "clientAuth", kClientSans);
  p.ca = PemOf(ca);
  p.server = PemOf(server);
  p.client = PemOf(client);
  p.other_ca = PemOf(other);
  p.stranger = PemOf(stranger);
  // Safe to free now, because every field of p already holds PEM copies.
  for (Issued* i : {&ca, &server, &client, &other, &stranger}) Release(*i);
  return p;
}

// A new key and certificate every call, signed by the CA that Make created, so clients trusting
// p.ca accept it.
Pem Pki::ServerNamed(const std::string& common_name, long valid_from, long valid_to) const {
  Issued ca_issued = Load(ca);
  Issued server_issued = Issue(common_name, &ca_issued, false, "serverAuth", kServerSans, valid_from, valid_to);
  Pem out = PemOf(server_issued);
  Release(ca_issued);
  Release(server_issued);
  return out;
}

ClientResult TlsExchange(int fd, const ClientOptions& options, const std::string& request) {
  // A server that ends the connection first must not end the test with SIGPIPE.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  // Blocks SIGPIPE only for the calling thread, and it stays blocked after return.
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  ClientResult result;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (options.min_version != 0) SSL_CTX_set_min_proto_version(ctx, options.min_version);
  if (options.max_version != 0) SSL_CTX_set_max_proto_version(ctx, options.max_version);
  // The library's default security level refuses versions below TLS 1.2, so level 0 and the
  // matching cipher list let the client offer them at all.
  if (options.max_version != 0 && options.max_version < TLS1_2_VERSION) {
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
  }
  if (!options.groups.empty()) SSL_CTX_set1_groups_list(ctx, options.groups.c_str());
  // The handshake fails unless the server's chain verifies against the store. With no CA the store
  // is empty and nothing verifies, and no host name check is set.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  if (!options.ca_pem.empty()) {
    Issued ca;
    BIO* b = BIO_new_mem_buf(options.ca_pem.data(), static_cast<int>(options.ca_pem.size()));
    ca.cert = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), ca.cert);
    // X509_STORE_add_cert keeps its own reference, so the parsed certificate is freed here.
    X509_free(ca.cert);
  }
  if (options.identity) {
    Issued id = Load(*options.identity);
    SSL_CTX_use_certificate(ctx, id.cert);
    SSL_CTX_use_PrivateKey(ctx, id.key);
    // The context holds its own references to the certificate and key, so the loaded pair can be
    // released.
    Release(id);
  }
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  // Clears leftovers so that ErrorText reports this handshake's failure.
  ERR_clear_error();
  if (SSL_connect(ssl) != 1) {
    result.error = ErrorText();
  } else {
    result.handshake_ok = true;
    // get1 returns a new reference, freed after the common name is copied out.
    if (X509* peer = SSL_get1_peer_certificate(ssl); peer != nullptr) {
      char cn[256] = {};
      X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, cn, sizeof cn);
      result.peer_subject = cn;
      X509_free(peer);
    }
    if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) <= 0) {
      result.error = ErrorText();
    } else {
      char buf[16384];
      for (;;) {
        ERR_clear_error();
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) {
          // A clean close (ZERO_RETURN) is not an error, and neither is any failure once some
          // reply arrived, so an abrupt close after a full reply still counts as answered.
          if (SSL_get_error(ssl, n) != SSL_ERROR_ZERO_RETURN && result.reply.empty()) result.error = ErrorText();
          break;
        }
        result.reply.append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  // The fd is closed here as well, so callers must not close it again.
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  return result;
}

}  // namespace http::testing
