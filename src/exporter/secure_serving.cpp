#include "exporter/secure_serving.hpp"

#include <fmt/format.h>

#include <utility>

#include "http/basic_auth.hpp"
#include "http/extra_headers.hpp"
#include "http/rate_limit.hpp"
#include "http/tls_server.hpp"
#include "logger/logger.hpp"

namespace exporter {
namespace {

void LogReload(const base::Status& outcome) {
  if (outcome) {
    logger::Infof("TLS 证书文件已更改，已重新加载");
  } else {
    logger::Warnf("TLS 证书文件已更改，但无法加载，继续使用原证书: {}", outcome.error().text());
  }
}

// Clients refuse such a certificate, yet serving goes on: say so at start and at each reload.
void LogValidity(const std::string& problem) { logger::Warnf("TLS 证书不在有效期内: {}", problem); }

}  // namespace

base::Result<SecureServing> Secure(const WebSettings& web, http::Handler handler) {
  SecureServing out;
  if (web.tls) {
    auto tls = http::TlsServer::Create(*web.tls, LogReload, LogValidity);
    if (!tls) return std::unexpected(WebConfigError(web.path, tls.error()));
    out.options.tls = std::move(*tls);
    out.options.error_log = [](std::string_view line) { logger::Warnf("{}", line); };
  }
  if (!web.users.empty()) {
    auto auth = http::BasicAuth::Create(web.users);
    if (!auth) return std::unexpected(WebConfigError(web.path, auth.error()));
    handler = http::RequireBasicAuth(std::move(*auth), std::move(handler));
  }
  // Before authentication, as the exporters that share the format do: a flood of password
  // guesses is turned away without a bcrypt check each.
  if (web.rate_limit) {
    handler = http::LimitRate(std::make_shared<http::RateLimiter>(web.rate_limit->interval, web.rate_limit->burst),
                              std::move(handler));
  }
  // Outermost, so that a 401 or a 429 carries the headers too.
  if (!web.headers.empty()) handler = http::WithHeaders(web.headers, std::move(handler));
  out.handler = std::move(handler);
  return out;
}

std::string SecurityLine(const WebSettings& web) {
  const auto on = [](bool b) { return b ? "已启用" : "未启用"; };
  return fmt::format("Web 配置 {}：TLS {}，基本认证{}", web.path, on(web.tls.has_value()), on(!web.users.empty()));
}

}  // namespace exporter
