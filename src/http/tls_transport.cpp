#include "http/tls_transport.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <string>
#include <utility>

namespace http {
namespace {

// Records carry at most this much; the head of a reply shares the first one with its body.
constexpr std::size_t kRecordBytes = 16384;

std::string Failure(int ssl_error, int ret) {
  if (ssl_error == SSL_ERROR_SYSCALL) {
    const int err = errno;
    ERR_clear_error();
    return ret == 0 || err == 0 ? "connection closed by peer" : base::ErrnoText(err);
  }
  if (ssl_error == SSL_ERROR_ZERO_RETURN) return "connection closed by peer";
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return reason != nullptr ? std::string(reason) : "unknown error";
}

// Waits until the socket can be read or written, as the library asked, or the deadline passes.
bool WaitFor(int fd, int ssl_error, Deadline deadline) {
  return WaitReady(fd, static_cast<short>(ssl_error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), deadline);
}

bool Retryable(int ssl_error) { return ssl_error == SSL_ERROR_WANT_READ || ssl_error == SSL_ERROR_WANT_WRITE; }

class TlsTransport final : public Transport {
 public:
  TlsTransport(base::UniqueFd fd, SSL* ssl, std::shared_ptr<const TlsContext> context)
      : fd_(std::move(fd)), ssl_(ssl), context_(std::move(context)) {}
  ~TlsTransport() override { Abort(); }

  base::Status Handshake() {
    for (;;) {
      ERR_clear_error();
      const int r = SSL_accept(ssl_);
      if (r == 1) return {};
      const int e = SSL_get_error(ssl_, r);
      if (Retryable(e)) {
        if (WaitFor(fd_.fd(), e, deadline())) continue;
        return base::Fail("TLS handshake: i/o timeout");
      }
      return base::Fail("TLS handshake: " + Failure(e, r));
    }
  }

  base::Result<std::size_t> Read(void* data, std::size_t size) override {
    const int want = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
    for (;;) {
      ERR_clear_error();
      const int n = SSL_read(ssl_, data, want);
      if (n > 0) return static_cast<std::size_t>(n);
      const int e = SSL_get_error(ssl_, n);
      if (e == SSL_ERROR_ZERO_RETURN) return 0;
      if (Retryable(e)) {
        if (WaitFor(fd_.fd(), e, deadline())) continue;
        return std::unexpected(base::Error("read: i/o timeout"));
      }
      return std::unexpected(base::Error("read: " + Failure(e, n)));
    }
  }

  bool Write(std::string_view head, std::string_view body) override {
    if (head.size() < kRecordBytes && !body.empty()) {
      // One record for the head and the start of the body: a small reply leaves in one piece.
      const std::size_t first = std::min(body.size(), kRecordBytes - head.size());
      scratch_.assign(head);
      scratch_.append(body.substr(0, first));
      body.remove_prefix(first);
      return WriteAll(scratch_) && WriteAll(body);
    }
    return WriteAll(head) && WriteAll(body);
  }

  void Finish() override {
    if (!fd_) return;
    // close_notify first, so the client can tell the end of the stream from a cut connection.
    ERR_clear_error();
    SSL_shutdown(ssl_);
    ERR_clear_error();
    Release();
    LingerClose(std::move(fd_));
  }

  void Abort() override {
    if (!fd_) return;
    Release();
    fd_.Reset();
  }

  int fd() const override { return fd_.fd(); }

 private:
  bool WriteAll(std::string_view data) {
    while (!data.empty()) {
      const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX));
      ERR_clear_error();
      const int n = SSL_write(ssl_, data.data(), chunk);
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      const int e = SSL_get_error(ssl_, n);
      if (Retryable(e) && WaitFor(fd_.fd(), e, deadline())) continue;
      ERR_clear_error();
      return false;
    }
    return true;
  }

  void Release() {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }

  base::UniqueFd fd_;
  SSL* ssl_;
  std::shared_ptr<const TlsContext> context_;  // the session's callbacks live there
  std::string scratch_;
};

}  // namespace

base::Result<std::unique_ptr<Transport>> StartTls(base::UniqueFd fd, std::shared_ptr<const TlsContext> context,
                                                  Deadline deadline) {
  // The library writes with write(2), which raises SIGPIPE when the client has gone; blocked on
  // this thread, the write fails with EPIPE instead.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  // Non-blocking, so that every wait of the library comes back to WaitFor and its deadline.
  if (const int flags = ::fcntl(fd.fd(), F_GETFL); flags >= 0 && (flags & O_NONBLOCK) == 0) {
    ::fcntl(fd.fd(), F_SETFL, flags | O_NONBLOCK);
  }

  ERR_clear_error();
  SSL* ssl = SSL_new(context->native());
  if (ssl == nullptr || SSL_set_fd(ssl, fd.fd()) != 1) {
    const std::string reason = Failure(SSL_ERROR_SSL, -1);
    SSL_free(ssl);
    return base::Fail("TLS: " + reason);
  }
  auto transport = std::make_unique<TlsTransport>(std::move(fd), ssl, std::move(context));
  transport->SetDeadline(deadline);
  if (auto st = transport->Handshake(); !st) return std::unexpected(st.error());
  return transport;
}

}  // namespace http
