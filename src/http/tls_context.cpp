/*
 * Builds an immutable TLS server context from TlsSettings and reports, with the setting or file
 * named, why it could not be built. Build first checks that the settings fit together, then
 * translates cipher names on a throwaway context, sets protocol options and groups, and loads the
 * certificate chain, key and client CAs from a file or from inline PEM. Each file read appends its
 * stamp, in the order certificate, key, client CA, which matches WatchedFiles. OpenSSL failures
 * are read from this thread's error queue, which is cleared once read. The verify callback refers
 * to the object's own allowed_sans_.
 */
#include "http/tls_context.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <exception>
#include <limits>
#include <string_view>
#include <utility>

#include <boost/asio/ssl/context.hpp>

#include "base/read_file.hpp"
#include "base/unique_fd.hpp"

namespace http {
namespace {

namespace ssl = boost::asio::ssl;

// Certificate bundles run to a few hundred kilobytes; this only stops a path such as /dev/zero.
constexpr std::size_t kMaxPemBytes = std::size_t{16} << 20;

// The library's code for the last failure: the newest on this thread's error queue, else the one
// Asio took off the queue into ec.
unsigned long LastError(const boost::system::error_code& ec = {}) {
  // ERR_peek_last_error leaves the queue untouched. The int code in ec goes through unsigned int
  // first, so a code with its top bit set is not sign-extended into unsigned long.
  const unsigned long queued = ERR_peek_last_error();
  return queued != 0 ? queued : static_cast<unsigned long>(static_cast<unsigned int>(ec.value()));
}

// The reason for the last failure ("no start line"); the error queue is emptied.
std::string OpensslReason(const boost::system::error_code& ec = {}) {
  // The queue is cleared even when no reason text exists, so a later LastError cannot pick up this
  // failure again.
  const unsigned long err = LastError(ec);
  const char* reason = err != 0 ? ERR_reason_error_string(err) : nullptr;
  ERR_clear_error();
  return reason != nullptr ? std::string(reason) : "unknown error";
}

// tv_sec is widened before the multiply so 32-bit time_t cannot overflow; 2 s and 5 ns give
// 2000000005.
std::int64_t Nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// Only called after a successful stat or fstat, hence exists is always true here.
FileStamp StampOf(const struct stat& st) {
  FileStamp s;
  s.exists = true;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = st.st_size;
  s.modified_ns = Nanoseconds(st.st_mtim);
  s.changed_ns = Nanoseconds(st.st_ctim);
  return s;
}

struct PemFile {
  std::string text;
  FileStamp stamp;
};

// Reads a whole PEM file, with the stamp of exactly what was read.
base::Result<PemFile> ReadPem(const std::string& path) {
  // The stamp comes from fstat on this same descriptor, so it describes the file whose bytes are
  // read, even if the path is replaced afterwards.
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(base::SysError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.fd(), &st) != 0) return std::unexpected(base::SysError("stat", path, errno));
  auto text = base::ReadToEnd(fd.fd(), path, kMaxPemBytes);
  if (!text) return std::unexpected(text.error());
  return PemFile{std::move(*text), StampOf(st)};
}

// The PEM text of one setting: the file's content (its stamp recorded) or the text given directly.
base::Result<std::string> PemOf(std::string_view what, const std::string& file, const std::string& text,
                                std::vector<FileStamp>& stamps) {
  // Inline text adds no stamp, so stamps_ holds entries only for named files, in the order Build
  // calls this.
  if (file.empty()) return text;
  auto pem = ReadPem(file);
  if (!pem) return std::unexpected(base::Wrap(what, pem.error()));
  stamps.push_back(pem->stamp);
  return std::move(pem->text);
}

// ("TLS certificate", "/etc/x.crt", "no start line") gives "TLS certificate /etc/x.crt: no start
// line"; with no file, "TLS certificate: no start line".
base::Error SettingError(std::string_view what, const std::string& file, std::string_view reason) {
  std::string text(what);
  if (!file.empty()) text.append(" ").append(file);
  text.append(": ").append(reason);
  return base::Error(std::move(text));
}

int ProtocolVersion(TlsVersion v) {
  switch (v) {
    case TlsVersion::kTls10: return TLS1_VERSION;
    case TlsVersion::kTls11: return TLS1_1_VERSION;
    case TlsVersion::kTls12: return TLS1_2_VERSION;
    case TlsVersion::kTls13: return TLS1_3_VERSION;
  }
  // A value outside the enum falls through the switch and maps to TLS 1.2.
  return TLS1_2_VERSION;
}

std::string_view GroupName(Curve c) {
  switch (c) {
    case Curve::kX25519: return "X25519";
    case Curve::kP256: return "P-256";
    case Curve::kP384: return "P-384";
    case Curve::kP521: return "P-521";
  }
  return "";
}

// One subject alternative name as text: DNS names, e-mail addresses and URIs as written, IP
// addresses in their usual notation; empty for other kinds.
std::string NameText(const GENERAL_NAME* name) {
  // Only these four kinds yield text; an empty result never matches an allowed name.
  switch (name->type) {
    case GEN_DNS:
    case GEN_EMAIL:
    case GEN_URI: {
      const ASN1_IA5STRING* s = name->d.ia5;
      return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                         static_cast<std::size_t>(ASN1_STRING_length(s)));
    }
    case GEN_IPADD: {
      const ASN1_OCTET_STRING* s = name->d.iPAddress;
      char text[INET6_ADDRSTRLEN] = {};
      const int len = ASN1_STRING_length(s);
      // The address length picks the family: 4 bytes are IPv4, 16 are IPv6, any other length gives
      // empty text.
      const int family = len == 4 ? AF_INET : len == 16 ? AF_INET6 : AF_UNSPEC;
      if (family == AF_UNSPEC || inet_ntop(family, ASN1_STRING_get0_data(s), text, sizeof text) == nullptr) return {};
      return text;
    }
    default: return {};
  }
}

bool HasAllowedName(X509* cert, const std::vector<std::string>& allowed) {
  // Returns a decoded copy that is freed below; with no subject-alt-name extension the certificate
  // never matches, because the subject's common name is not consulted.
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return false;
  bool found = false;
  for (int i = 0; i < sk_GENERAL_NAME_num(names) && !found; ++i) {
    const std::string text = NameText(sk_GENERAL_NAME_value(names, i));
    found = !text.empty() && std::find(allowed.begin(), allowed.end(), text) != allowed.end();
  }
  GENERAL_NAMES_free(names);
  return found;
}

// An ASN1 time as Unix seconds; nothing when it does not read.
std::optional<std::int64_t> UnixSeconds(const ASN1_TIME* t) {
  // ASN1_TIME_to_tm returns 1 on success, and timegm reads the broken-down time as UTC.
  struct tm tm {};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
  return static_cast<std::int64_t>(timegm(&tm));
}

std::string Rfc3339(std::int64_t unix_seconds) {
  const auto t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  // When gmtime_r fails, the text stays "?".
  char text[32] = "?";
  if (gmtime_r(&t, &tm) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Refuses every passphrase prompt: an encrypted key is an error, never a question on a terminal.
int NoPassphrase(char*, int, int, void*) { return 0; }

// Adds every certificate of a PEM text as a CA that client certificates are verified against
// and that the server names in its certificate request.
base::Status AddClientCas(SSL_CTX* ctx, const std::string& pem) {
  // The BIO reads pem in place, and pem outlives it because the BIO is freed before returning.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return base::Fail(OpensslReason());
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  int added = 0;
  base::Status st;
  for (;;) {
    X509* cert = PEM_read_bio_X509(bio, nullptr, NoPassphrase, nullptr);
    if (cert == nullptr) {
      const unsigned long err = ERR_peek_last_error();
      // After at least one certificate, a PEM "no start line" error just means the text has no
      // more certificates, so it ends the loop without failing. With none added, that same error
      // is reported as the reason.
      if (added > 0 && ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
      } else {
        st = base::Fail(added == 0 && err == 0 ? "no certificate found" : OpensslReason());
      }
      break;
    }
    // Each certificate goes both into the store that chains are verified against and into the CA
    // list sent to clients; the local reference is released either way.
    const bool ok = X509_STORE_add_cert(store, cert) == 1 && SSL_CTX_add_client_CA(ctx, cert) == 1;
    X509_free(cert);
    if (!ok) {
      st = base::Fail(OpensslReason());
      break;
    }
    ++added;
  }
  BIO_free(bio);
  return st;
}

// How client certificates are asked for and judged. Policies that do not verify accept any chain;
// allowed names are checked on the client's own certificate whenever one is presented.
void SetClientPolicy(ssl::context& context, const TlsSettings& s, const std::vector<std::string>& allowed_sans) {
  // kRequestClientCert and kRequireAnyClientCert ask for a certificate but leave verify false, so
  // chain errors are ignored in the callback below.
  int mode = SSL_VERIFY_NONE;
  bool verify = false;
  switch (s.client_auth) {
    case ClientAuth::kNoClientCert: break;
    case ClientAuth::kRequestClientCert: mode = SSL_VERIFY_PEER; break;
    case ClientAuth::kRequireAnyClientCert: mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT; break;
    case ClientAuth::kVerifyClientCertIfGiven:
      mode = SSL_VERIFY_PEER;
      verify = true;
      break;
    case ClientAuth::kRequireAndVerifyClientCert:
      mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
      verify = true;
      break;
  }
  SSL_CTX_set_verify(context.native_handle(), mode, nullptr);
  // With SSL_VERIFY_NONE no certificate is requested, so no callback is installed.
  if (mode == SSL_VERIFY_NONE) return;
  boost::system::error_code ec;
  // The callback lives in the library context and goes with it; it refers to this object's list.
  context.set_verify_callback(
      [verify, &allowed_sans](bool preverified, ssl::verify_context& vc) {
        X509_STORE_CTX* store = vc.native_handle();
        if (verify && !preverified) return false;
        // The callback runs once per certificate of the chain; depth 0 is the client's own
        // certificate, the only one checked against the allowed names. With allowed ["a.example"],
        // a leaf whose SANs lack it is refused with an application verification error.
        if (allowed_sans.empty() || X509_STORE_CTX_get_error_depth(store) != 0) return true;
        if (HasAllowedName(X509_STORE_CTX_get_current_cert(store), allowed_sans)) return true;
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return false;
      },
      ec);
}

}  // namespace

// A failed stat yields a default stamp, which compares unequal to any stamp of an existing file.
FileStamp StampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return FileStamp{};
  return StampOf(st);
}

std::vector<std::string> WatchedFiles(const TlsSettings& settings) {
  std::vector<std::string> files;
  // The order here is the order Build reads these files, so it lines up with TlsContext::stamps().
  for (const std::string* f : {&settings.cert_file, &settings.key_file, &settings.client_ca_file}) {
    if (!f->empty()) files.push_back(*f);
  }
  return files;
}

base::Result<std::string> OpenSslCipherList(const std::vector<std::string>& iana_names) {
  // Every suite the library has, whatever the security level would allow, to translate names.
  SSL_CTX* probe = SSL_CTX_new(TLS_server_method());
  if (probe == nullptr) return base::Fail("TLS: " + OpensslReason());
  SSL_CTX_set_security_level(probe, 0);
  // out starts as an empty list; once it holds an error the loop stops.
  // "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256" becomes "ECDHE-RSA-AES128-GCM-SHA256".
  base::Result<std::string> out = std::string();
  if (SSL_CTX_set_cipher_list(probe, "ALL:COMPLEMENTOFALL") != 1) {
    out = base::Fail("TLS: " + OpensslReason());
  }
  const STACK_OF(SSL_CIPHER)* all = SSL_CTX_get_ciphers(probe);
  for (const std::string& name : iana_names) {
    if (!out) break;
    const SSL_CIPHER* found = nullptr;
    for (int i = 0; i < sk_SSL_CIPHER_num(all); ++i) {
      const SSL_CIPHER* c = sk_SSL_CIPHER_value(all, i);
      if (const char* standard = SSL_CIPHER_standard_name(c); standard != nullptr && name == standard) {
        found = c;
        break;
      }
    }
    if (found == nullptr) {
      out = base::Fail("TLS cipher suite \"" + name + "\": unknown");
    } else if (std::string_view(SSL_CIPHER_get_version(found)) == "TLSv1.3") {
      out = base::Fail("TLS cipher suite \"" + name + "\": TLS 1.3 suites are not configurable");
    } else {
      if (!out->empty()) out->push_back(':');
      out->append(SSL_CIPHER_get_name(found));
    }
  }
  // The probe is freed on every path after its creation.
  SSL_CTX_free(probe);
  return out;
}

TlsContext::TlsContext() = default;
TlsContext::~TlsContext() = default;

// Valid only on a built object, since Build always sets context_ before returning it.
ssl_ctx_st* TlsContext::native() const { return context_->native_handle(); }

std::optional<std::string> TlsContext::ValidityProblem(std::chrono::system_clock::time_point now) const {
  // Both bounds are inclusive: at equal to not_after_ is still valid. With dates that did not
  // read, the INT64 extremes mean no problem is ever reported.
  const std::int64_t at = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (at > not_after_) return certificate_name_ + " expired at " + Rfc3339(not_after_);
  if (at < not_before_) return certificate_name_ + " is not valid before " + Rfc3339(not_before_);
  return std::nullopt;
}

// Settings are checked for consistency before any file is read or library context made, so such
// errors cost no I/O.
base::Result<std::shared_ptr<const TlsContext>> TlsContext::Build(const TlsSettings& s) {
  constexpr std::string_view kCert = "TLS certificate";
  constexpr std::string_view kKey = "TLS private key";
  constexpr std::string_view kClientCa = "TLS client CA";
  if (s.cert_file.empty() && s.cert_pem.empty()) return base::Fail("TLS: no certificate given");
  if (s.key_file.empty() && s.key_pem.empty()) return base::Fail("TLS: no private key given");
  if (s.min_version > s.max_version) return base::Fail("TLS: the minimum version is newer than the maximum");
  const bool verifies =
      s.client_auth == ClientAuth::kVerifyClientCertIfGiven || s.client_auth == ClientAuth::kRequireAndVerifyClientCert;
  const bool has_ca = !s.client_ca_file.empty() || !s.client_ca_pem.empty();
  if (verifies && !has_ca) return base::Fail("TLS: client certificates are to be verified, but no client CA is given");
  if (!verifies && has_ca) return base::Fail("TLS: a client CA is given, but client certificates are not verified");
  if (s.client_auth == ClientAuth::kNoClientCert && !s.client_allowed_sans.empty()) {
    return base::Fail("TLS: allowed client names are given, but client certificates are not asked for");
  }

  std::string ciphers;
  if (!s.cipher_suites.empty()) {
    auto list = OpenSslCipherList(s.cipher_suites);
    if (!list) return std::unexpected(list.error());
    ciphers = std::move(*list);
  }

  // new rather than make_shared because the constructor is private.
  std::shared_ptr<TlsContext> out(new TlsContext());
  out->allowed_sans_ = s.client_allowed_sans;
  // Stale errors from earlier work on this thread would otherwise be reported as this build's
  // reason.
  ERR_clear_error();
  try {
    // Asio's context constructor throws when the library cannot create the context.
    out->context_ = std::make_unique<ssl::context>(ssl::context::tls_server);
  } catch (const std::exception& e) {
    return base::Fail(std::string("TLS: ") + e.what());
  }
  ssl::context& context = *out->context_;
  SSL_CTX* ctx = context.native_handle();
  // An encrypted key then fails to load instead of prompting.
  SSL_CTX_set_default_passwd_cb(ctx, NoPassphrase);
  SSL_CTX_set_min_proto_version(ctx, ProtocolVersion(s.min_version));
  SSL_CTX_set_max_proto_version(ctx, ProtocolVersion(s.max_version));
  // A client that hangs up without close_notify has still ended the stream; renegotiation is a
  // way to make a server work for nothing.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
  if (s.prefer_server_cipher_suites) SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
  // Resumed sessions need a context id once client certificates are in play.
  static constexpr unsigned char kSessionContext[] = "http";
  SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);

  // An empty list keeps the library's default suites.
  if (!ciphers.empty() && SSL_CTX_set_cipher_list(ctx, ciphers.c_str()) != 1) {
    return base::Fail("TLS cipher suites: " + OpensslReason());
  }
  if (!s.curves.empty()) {
    std::string groups;
    for (const Curve c : s.curves) {
      if (!groups.empty()) groups.push_back(':');
      // Curves {kX25519, kP256} give "X25519:P-256".
      groups.append(GroupName(c));
    }
    if (SSL_CTX_set1_groups_list(ctx, groups.c_str()) != 1) return base::Fail("TLS curves: " + OpensslReason());
  }

  // Certificate before key: this order fixes the order of stamps_.
  auto cert = PemOf(kCert, s.cert_file, s.cert_pem, out->stamps_);
  if (!cert) return std::unexpected(cert.error());
  auto key = PemOf(kKey, s.key_file, s.key_pem, out->stamps_);
  if (!key) return std::unexpected(key.error());
  boost::system::error_code ec;
  // The first PEM certificate becomes the leaf, the rest its chain.
  context.use_certificate_chain(boost::asio::buffer(*cert), ec);
  if (ec) return std::unexpected(SettingError(kCert, s.cert_file, OpensslReason(ec)));
  context.use_private_key(boost::asio::buffer(*key), ssl::context::pem, ec);
  if (ec) {
    const unsigned long err = LastError(ec);
    // A key that does not belong to the certificate gets a plain message instead of the library's
    // reason text.
    const bool mismatch = ERR_GET_LIB(err) == ERR_LIB_X509 && ERR_GET_REASON(err) == X509_R_KEY_VALUES_MISMATCH;
    const std::string reason = OpensslReason(ec);
    return std::unexpected(SettingError(kKey, s.key_file, mismatch ? "does not match the certificate" : reason));
  }

  out->certificate_name_ = std::string(kCert);
  if (!s.cert_file.empty()) out->certificate_name_.append(" ").append(s.cert_file);
  // The leaf just loaded; its dates feed ValidityProblem.
  if (X509* leaf = SSL_CTX_get0_certificate(ctx); leaf != nullptr) {
    // Dates that do not read leave that end open: the library accepted the certificate.
    out->not_before_ = UnixSeconds(X509_get0_notBefore(leaf)).value_or(std::numeric_limits<std::int64_t>::min());
    out->not_after_ = UnixSeconds(X509_get0_notAfter(leaf)).value_or(std::numeric_limits<std::int64_t>::max());
  }

  // has_ca is only true for verifying policies, checked above.
  if (has_ca) {
    auto ca = PemOf(kClientCa, s.client_ca_file, s.client_ca_pem, out->stamps_);
    if (!ca) return std::unexpected(ca.error());
    if (auto st = AddClientCas(ctx, *ca); !st) {
      return std::unexpected(SettingError(kClientCa, s.client_ca_file, st.error().text()));
    }
  }
  // The member is passed, not s.client_allowed_sans, because the callback keeps a reference to it
  // and the member lives as long as the context that holds the callback.
  SetClientPolicy(context, s, out->allowed_sans_);
  return std::shared_ptr<const TlsContext>(std::move(out));
}

}  // namespace http
