// TLS over an accepted socket: the server side of the handshake, then records both ways.
#pragma once

#include <memory>

#include "base/error.hpp"
#include "http/tls_context.hpp"
#include "http/transport.hpp"

namespace http {

// Runs the server side of the handshake on fd with the context, by the deadline, which the
// transport keeps until it is given another. On success the transport owns fd and keeps the
// context alive; on failure fd is closed and the error says why ("TLS handshake: peer did not
// return a certificate", "TLS handshake: i/o timeout").
[[nodiscard]] base::Result<std::unique_ptr<Transport>> StartTls(base::UniqueFd fd,
                                                                std::shared_ptr<const TlsContext> context,
                                                                Deadline deadline = kNoDeadline);

}  // namespace http
