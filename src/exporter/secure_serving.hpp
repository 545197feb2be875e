// What the web configuration makes of the server: TLS on the listener, basic authentication and
// extra header fields in front of the routes.
#pragma once

#include <string>

#include "base/error.hpp"
#include "exporter/web_config.hpp"
#include "http/message.hpp"
#include "http/server.hpp"

namespace exporter {

struct SecureServing {
  http::Handler handler;        // the routes behind authentication and extra headers, as asked
  http::ServerOptions options;  // TLS, as asked
};

// Reads the certificate, key and client CAs, checks the password hashes, and wraps handler. Errors
// read like every error about the web configuration file. Certificate reloads and failed TLS
// handshakes are logged from then on.
[[nodiscard]] base::Result<SecureServing> Secure(const WebSettings& web, http::Handler handler);

// The log line that says what is on, e.g. "Web 配置 /etc/tarnwick/web.yml：TLS 已启用，基本认证未启用".
[[nodiscard]] std::string SecurityLine(const WebSettings& web);

}  // namespace exporter
