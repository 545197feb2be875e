// The TLS side of a listener: the current context, rebuilt when its certificate, key or CA files
// change on disk, and the start of TLS on each accepted connection.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "http/tls_context.hpp"
#include "http/tls_settings.hpp"
#include "http/transport.hpp"

namespace http {

class TlsServer {
 public:
  // Told the outcome of each attempt to load changed files: success, or why the previous
  // certificate stays in use. Called on a connection's thread.
  using ReloadLog = std::function<void(const base::Status&)>;
  // Told, with TlsContext::ValidityProblem's text, when the certificate just loaded (the first one,
  // in Create, and each one a reload takes) is expired or not yet valid.
  using ValidityLog = std::function<void(const std::string&)>;

  // Checks the settings and builds the first context; any error is returned here, before a
  // connection is served.
  [[nodiscard]] static base::Result<std::unique_ptr<TlsServer>> Create(TlsSettings settings, ReloadLog log = {},
                                                                       ValidityLog validity_log = {});

  // Starts TLS on an accepted socket with the current context, after rebuilding it if a watched
  // file changed since the last attempt (a few stat calls per connection). Null when the
  // connection ended with nothing worth reporting: the client left before sending anything, or
  // spoke plain HTTP and was answered 400. An error when the handshake failed. Either way fd is
  // closed unless a transport is returned, which then owns it. Everything up to the end of the
  // handshake happens by the deadline.
  [[nodiscard]] base::Result<std::unique_ptr<Transport>> Accept(base::UniqueFd fd, Deadline deadline = kNoDeadline);

  // The context new connections get, checked against the files first.
  [[nodiscard]] std::shared_ptr<const TlsContext> Current();

 private:
  TlsServer(TlsSettings settings, ReloadLog log, ValidityLog validity_log, std::shared_ptr<const TlsContext> first);
  void CheckValidity(const TlsContext& context) const;

  const TlsSettings settings_;
  const std::vector<std::string> files_;
  const ReloadLog log_;
  const ValidityLog validity_log_;
  std::mutex mu_;  // guards current_ and tried_
  std::shared_ptr<const TlsContext> current_;
  std::vector<FileStamp> tried_;  // the stamps of the last attempt, good or bad
};

}  // namespace http
