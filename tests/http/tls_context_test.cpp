/*
 * Tests TlsContext::Build with a shared test PKI: the fixture writes the server certificate and
 * key to files, and each failure case edits those good settings once and checks the error text. A
 * context built from files records a FileStamp per file read, in a fixed order, and none when
 * built from PEM text. Smaller tests cover translating IANA cipher names into an OpenSSL list and
 * how FileStamp notices a file changing.
 */
#include "http/tls_context.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/temp_dir.hpp"
#include "tls_test_pki.hpp"

namespace http {
namespace {

using test_support::TempDir;
using testing::Pki;

const Pki& TestPki() {
  // Built once by a function-local static, so every test sees the same certificates and keys.
  static const Pki p = Pki::Make();
  return p;
}

// The key of pem encrypted under a passphrase, as a PEM text.
std::string EncryptedKey(const std::string& key_pem) {
  // The plain PEM key is parsed from memory, then rewritten as PKCS#8 under AES-128-CBC with the
  // passphrase below.
  BIO* in = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  BIO* out = BIO_new(BIO_s_mem());
  static char pass[] = "secret";
  // The call takes a raw buffer and its length, so the length argument must match the passphrase.
  PEM_write_bio_PKCS8PrivateKey(out, key, EVP_aes_128_cbc(), pass, 6, nullptr, nullptr);
  char* data = nullptr;
  // The returned pointer refers to the BIO's own buffer, so the text is copied into a string
  // before BIO_free releases it.
  const long n = BIO_get_mem_data(out, &data);
  std::string text(data, static_cast<std::size_t>(n));
  BIO_free(out);
  EVP_PKEY_free(key);
  return text;
}

class TlsContextTest : public ::testing::Test {
 protected:
  // Settings that build: the server's certificate and key as files.
  TlsSettings GoodSettings() const {
    TlsSettings s;
    // Replace writes the file into the temporary directory and returns its path, which is what the
    // settings hold.
    s.cert_file = dir_.Replace("server.crt", TestPki().server.cert);
    s.key_file = dir_.Replace("server.key", TestPki().server.key);
    return s;
  }
  TempDir dir_;
};

TEST_F(TlsContextTest, BuildsFromFilesOrTextAndStampsWhatItRead) {
  TlsSettings files = GoodSettings();
  // Verifying client certificates needs a CA, so one is given; the file holds two CA certificates
  // concatenated.
  files.client_auth = ClientAuth::kRequireAndVerifyClientCert;
  files.client_ca_file = dir_.Replace("ca.crt", TestPki().ca.cert + TestPki().other_ca.cert);
  auto from_files = TlsContext::Build(files);
  ASSERT_TRUE(from_files) << from_files.error().text();
  // Certificate, key and client CA are read, so three stamps: index 0 is the certificate and index
  // 2 the CA file.
  ASSERT_EQ((*from_files)->stamps().size(), 3u);
  EXPECT_EQ((*from_files)->stamps()[0], StampOf(files.cert_file));
  EXPECT_EQ((*from_files)->stamps()[2], StampOf(files.client_ca_file));

  TlsSettings text;
  text.cert_pem = TestPki().server.cert;
  text.key_pem = TestPki().server.key;
  auto from_text = TlsContext::Build(text);
  ASSERT_TRUE(from_text) << from_text.error().text();
  // Settings given as PEM text read no file, so nothing is stamped.
  EXPECT_TRUE((*from_text)->stamps().empty());
}

TEST_F(TlsContextTest, RefusesWhatCannotServe) {
  const std::string missing = (dir_.path() / "missing.crt").string();
  struct Case {
    const char* name;
    std::function<void(TlsSettings&)> change;
    std::string want;  // contained in the error
  } cases[] = {
      {"no certificate", [](TlsSettings& s) { s.cert_file.clear(); }, "TLS: no certificate given"},
      {"no key", [](TlsSettings& s) { s.key_file.clear(); }, "TLS: no private key given"},
      {"missing certificate file", [&](TlsSettings& s) { s.cert_file = missing; },
       "TLS certificate: open " + missing + ": no such file or directory"},
      {"certificate is not PEM", [&](TlsSettings& s) { s.cert_file = dir_.Replace("bad.crt", "not a certificate\n"); },
       "TLS certificate " + (dir_.path() / "bad.crt").string() + ": no start line"},
      {"key is not PEM", [&](TlsSettings& s) { s.key_file = dir_.Replace("bad.key", "junk\n"); }, "TLS private key "},
      {"key of another certificate", [&](TlsSettings& s) { s.key_file = dir_.Replace("c.key", TestPki().client.key); },
       "TLS private key " + (dir_.path() / "c.key").string() + ": does not match the certificate"},
      {"encrypted key", [&](TlsSettings& s) { s.key_file = dir_.Replace("e.key", EncryptedKey(TestPki().server.key)); },
       "TLS private key "},
      {"minimum above maximum",
       [](TlsSettings& s) {
         // A minimum newer than the maximum leaves no version to negotiate and is refused.
         s.min_version = TlsVersion::kTls13;
         s.max_version = TlsVersion::kTls12;
       },
       "TLS: the minimum version is newer than the maximum"},
      {"verification without CA", [](TlsSettings& s) { s.client_auth = ClientAuth::kRequireAndVerifyClientCert; },
       "no client CA is given"},
      {"CA without verification", [&](TlsSettings& s) { s.client_ca_file = dir_.Replace("ca.crt", TestPki().ca.cert); },
       "client certificates are not verified"},
      {"CA without verification, certificate only requested",
       [&](TlsSettings& s) {
         // A CA is an error when certificates are only requested and not verified, whether it
         // comes as a file or as text.
         s.client_auth = ClientAuth::kRequireAnyClientCert;
         s.client_ca_pem = TestPki().ca.cert;
       },
       "client certificates are not verified"},
      {"allowed names without client certificates", [](TlsSettings& s) { s.client_allowed_sans = {"a.example"}; },
       "client certificates are not asked for"},
      {"CA file is not PEM",
       [&](TlsSettings& s) {
         // Verification is switched on so the CA file is actually parsed and fails as junk, rather
         // than being refused as unused.
         s.client_auth = ClientAuth::kVerifyClientCertIfGiven;
         s.client_ca_file = dir_.Replace("junk-ca.crt", "junk\n");
       },
       "TLS client CA " + (dir_.path() / "junk-ca.crt").string() + ": "},
      {"unknown cipher suite", [](TlsSettings& s) { s.cipher_suites = {"TLS_NO_SUCH_SUITE"}; },
       "TLS cipher suite \"TLS_NO_SUCH_SUITE\": unknown"},
      {"TLS 1.3 suite", [](TlsSettings& s) { s.cipher_suites = {"TLS_AES_128_GCM_SHA256"}; },
       "TLS 1.3 suites are not configurable"},
  };
  for (const auto& c : cases) {
    // Each case starts from settings that build, so the error comes from its single change.
    TlsSettings s = GoodSettings();
    c.change(s);
    auto built = TlsContext::Build(s);
    ASSERT_FALSE(built) << c.name;
    // Only a substring must appear, so some cases pin just the prefix naming the item.
    EXPECT_NE(built.error().text().find(c.want), std::string::npos) << c.name << ": " << built.error().text();
  }
}

TEST(OpenSslCipherList, TranslatesIanaNamesInOrder) {
  auto list =
      OpenSslCipherList({"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256"});
  ASSERT_TRUE(list) << list.error().text();
  // Names are joined by colons in input order; the CHACHA20 suite's OpenSSL name has no SHA256
  // suffix.
  EXPECT_EQ(*list, "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305");
}

TEST(FileStamp, ChangesWhenTheFileIsReplacedOrRewritten) {
  TempDir dir;
  const std::string path = dir.Replace("f", "one");
  const FileStamp first = StampOf(path);
  EXPECT_TRUE(first.exists);
  EXPECT_EQ(StampOf(path), first);
  dir.Replace("f", "one");  // same content, new inode
  // The bytes are unchanged, yet the stamp must differ, so it does not rest on content alone.
  EXPECT_NE(StampOf(path), first);
  // A missing file yields a stamp with exists false rather than an error.
  EXPECT_FALSE(StampOf((dir.path() / "absent").string()).exists);
}

}  // namespace
}  // namespace http
