// One TLS server context built from TlsSettings: certificate chain and key, client certificate
// policy, protocol versions, cipher suites and groups. Immutable once built; a changed certificate
// means a new context (see TlsServer).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "http/tls_settings.hpp"

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace boost::asio::ssl {
class context;
}

namespace http {

// What tells a file's content apart without reading it: replacing the file (a new inode) or
// writing to it (size, modification and change times) changes the stamp.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file at path now; a file that cannot be examined has exists == false.
[[nodiscard]] FileStamp StampOf(const std::string& path);

// The files that settings name (certificate, key, client CAs), in that order, without the PEM
// texts given directly.
[[nodiscard]] std::vector<std::string> WatchedFiles(const TlsSettings& settings);

class TlsContext {
 public:
  // Reads the files the settings name and builds the context. Errors name the file or setting at
  // fault: "TLS certificate /etc/x.crt: no start line", "TLS cipher suite \"X\": unknown".
  [[nodiscard]] static base::Result<std::shared_ptr<const TlsContext>> Build(const TlsSettings& settings);

  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // The library's context, for starting sessions; it lives as long as this object.
  [[nodiscard]] ssl_ctx_st* native() const;

  // The stamps of the files read, in the order of WatchedFiles, taken on the open files.
  [[nodiscard]] const std::vector<FileStamp>& stamps() const { return stamps_; }

  // When the server's own certificate (the first of the chain) is outside its validity at `now`,
  // what is wrong: "TLS certificate /etc/x.crt expired at 2024-05-01T12:00:00Z" or "... is not
  // valid before ...". Clients refuse such a certificate, but the server can still serve it.
  [[nodiscard]] std::optional<std::string> ValidityProblem(std::chrono::system_clock::time_point now) const;

 private:
  TlsContext();

  std::unique_ptr<boost::asio::ssl::context> context_;
  std::vector<FileStamp> stamps_;
  std::vector<std::string> allowed_sans_;
  std::string certificate_name_;         // "TLS certificate", with its file when it has one
  std::int64_t not_before_ = INT64_MIN;  // the certificate's validity, Unix seconds
  std::int64_t not_after_ = INT64_MAX;
};

// The OpenSSL cipher list ("ECDHE-RSA-AES128-GCM-SHA256:...") for IANA suite names, in order.
// Fails on a name the library does not know and on a TLS 1.3 suite, whose choice is not ours.
[[nodiscard]] base::Result<std::string> OpenSslCipherList(const std::vector<std::string>& iana_names);

}  // namespace http
