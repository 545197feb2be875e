#include "http/tls_server.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "http/tls_transport.hpp"
#include "http/wire.hpp"

namespace http {
namespace {

std::vector<FileStamp> StampsNow(const std::vector<std::string>& files) {
  std::vector<FileStamp> out;
  out.reserve(files.size());
  for (const auto& f : files) out.push_back(StampOf(f));
  return out;
}

}  // namespace

TlsServer::TlsServer(TlsSettings settings, ReloadLog log, ValidityLog validity_log,
                     std::shared_ptr<const TlsContext> first)
    : settings_(std::move(settings)),
      files_(WatchedFiles(settings_)),
      log_(std::move(log)),
      validity_log_(std::move(validity_log)),
      current_(std::move(first)),
      tried_(current_->stamps()) {}

base::Result<std::unique_ptr<TlsServer>> TlsServer::Create(TlsSettings settings, ReloadLog log,
                                                           ValidityLog validity_log) {
  auto first = TlsContext::Build(settings);
  if (!first) return std::unexpected(first.error());
  std::unique_ptr<TlsServer> server(
      new TlsServer(std::move(settings), std::move(log), std::move(validity_log), std::move(*first)));
  server->CheckValidity(*server->current_);
  return server;
}

void TlsServer::CheckValidity(const TlsContext& context) const {
  if (!validity_log_) return;
  if (auto problem = context.ValidityProblem(std::chrono::system_clock::now())) validity_log_(*problem);
}

std::shared_ptr<const TlsContext> TlsServer::Current() {
  std::lock_guard lock(mu_);
  if (files_.empty()) return current_;
  auto now = StampsNow(files_);
  if (now == tried_) return current_;
  // Changed since the last attempt. A renewal that has written the certificate but not yet the
  // key fails here and keeps the old pair; the key's arrival changes the stamps again.
  tried_ = std::move(now);
  auto next = TlsContext::Build(settings_);
  if (next) {
    current_ = std::move(*next);
    // What was read is what counts: a file that changed again while it was read is tried again.
    tried_ = current_->stamps();
    if (log_) log_(base::Status{});
    CheckValidity(*current_);
  } else if (log_) {
    log_(std::unexpected(next.error()));
  }
  return current_;
}

base::Result<std::unique_ptr<Transport>> TlsServer::Accept(base::UniqueFd fd, Deadline deadline) {
  unsigned char first = 0;
  ssize_t n;
  for (;;) {
    n = ::recv(fd.fd(), &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n >= 0) break;
    if (errno == EINTR) continue;
    // Nothing yet: wait for it, but not past the deadline (a time-out ends it like a silent client).
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitReady(fd.fd(), POLLIN, deadline)) break;
  }
  if (n <= 0) return nullptr;
  // A TLS client opens with a handshake record (type 22); an HTTP client with a method name.
  if (first >= 'A' && first <= 'Z') {
    const auto reply = wire::Refusal(400, "client sent an HTTP request to an HTTPS server");
    if (wire::SendAll(fd.fd(), reply, {}, deadline)) LingerClose(std::move(fd));
    return nullptr;
  }
  return StartTls(std::move(fd), Current(), deadline);
}

}  // namespace http
