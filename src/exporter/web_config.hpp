// The web configuration file: TLS, extra reply headers and basic-auth users for the server, in the
// format that the exporters of the Prometheus ecosystem read, so that an operator can reuse theirs.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "http/message.hpp"
#include "http/tls_settings.hpp"

namespace exporter {

// rate_limit: one request every interval, burst of them at once.
struct RateLimit {
  std::chrono::nanoseconds interval{0};
  std::int64_t burst = 0;
};

// What the file asks of the server. Nothing set: plain HTTP, no authentication, as without a file.
struct WebSettings {
  std::string path;                          // the file they were read from
  std::optional<http::TlsSettings> tls;      // TLS when set
  std::vector<http::Header> headers;         // on every reply
  std::map<std::string, std::string> users;  // basic-auth user → bcrypt hash; none: no authentication
  std::optional<RateLimit> rate_limit;       // a request rate for the whole server; none: no limit
};

// Reads, decodes and checks the file at path: unknown and repeated keys, unknown names (client auth
// type, TLS version, curve, header), malformed hashes and a rate limit that would refuse every
// request or counts nanoseconds without saying so are errors. File names in it are relative to the
// file's own directory. Certificates and keys are not read here (see http::TlsServer::Create).
[[nodiscard]] base::Result<WebSettings> LoadWebConfig(std::string_view path);

// "加载 Web 配置文件 <path> 失败: <cause>", the form of every error about the file.
[[nodiscard]] base::Error WebConfigError(std::string_view path, const base::Error& cause);

}  // namespace exporter
