/*
 * Loads the web configuration file into WebSettings in one pass. The file is read under a size cap
 * and decoded strictly into RawFile through Schema, whose records write straight into its fields.
 * Only then are the raw values checked and converted: the TLS section into http::TlsSettings, the
 * header map into allowed reply headers, the users through the same checks basic auth makes, and
 * the rate limit. The first failure stops the load, and each error is wrapped with the file's path
 * through WebConfigError.
 */
#include "exporter/web_config.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

#include "base/read_file.hpp"
#include "http/basic_auth.hpp"
#include "http/bcrypt.hpp"
#include "yaml/decode.hpp"

namespace exporter {
namespace {

// 16 << 20 bytes, that is 16 MiB: the cap passed to ReadFile for this file.
constexpr std::size_t kMaxWebConfigBytes = std::size_t{16} << 20;

// The file as written, before its names are checked.
struct RawTls {
  std::string cert;
  std::string key;
  std::string client_ca;
  std::string cert_file;
  std::string key_file;
  std::string client_auth_type;
  std::string client_ca_file;
  std::vector<std::string> cipher_suites;
  std::vector<std::string> curve_preferences;
  std::string min_version;
  std::string max_version;
  // Stays true unless the file sets it to false; it is copied unchanged into the TLS settings.
  bool prefer_server_cipher_suites = true;
  std::vector<std::string> client_allowed_sans;
};

struct RawFile {
  RawTls tls;
  RateLimit rate_limit;
  bool http2 = true;  // accepted for the format's sake; replies are HTTP/1.1 either way
  std::map<std::string, std::string> headers;
  std::map<std::string, std::string> users;
};

// Each record binds keys to fields of f by reference, so Decode fills f itself, and f must outlive
// the returned record. Strict decoding refuses a key that is not listed here.
yaml::Record Schema(RawFile& f) {
  yaml::Record tls("web.TLSConfig");
  tls.Text("cert", f.tls.cert)
      .Text("key", f.tls.key)
      .Text("client_ca", f.tls.client_ca)
      .Text("cert_file", f.tls.cert_file)
      .Text("key_file", f.tls.key_file)
      .Text("client_auth_type", f.tls.client_auth_type)
      .Text("client_ca_file", f.tls.client_ca_file)
      .TextList("cipher_suites", f.tls.cipher_suites)
      .TextList("curve_preferences", f.tls.curve_preferences)
      .Text("min_version", f.tls.min_version)
      .Text("max_version", f.tls.max_version)
      .Bool("prefer_server_cipher_suites", f.tls.prefer_server_cipher_suites)
      .TextList("client_allowed_sans", f.tls.client_allowed_sans);
  yaml::Record http("web.HTTPConfig");
  http.Bool("http2", f.http2).TextMap("headers", f.headers);
  yaml::Record rate("web.RateLimiterConfig");
  rate.DurationWithUnit("interval", f.rate_limit.interval).Int64("burst", f.rate_limit.burst);
  yaml::Record root("web.Config");
  root.Nested("tls_server_config", std::move(tls))
      .Nested("http_server_config", std::move(http))
      .Nested("rate_limit", std::move(rate))
      .TextMap("basic_auth_users", f.users);
  return root;
}

// Exact, case-sensitive match over the table in order. what names the setting in the error, for
// example "unknown curve \"P256\"" for a curve written without its prefix.
template <class T, std::size_t N>
base::Result<T> Lookup(const std::array<std::pair<std::string_view, T>, N>& names, std::string_view what,
                       const std::string& name) {
  for (const auto& [text, value] : names) {
    if (text == name) return value;
  }
  return base::Fail("unknown " + std::string(what) + " \"" + name + "\"");
}

base::Result<http::ClientAuth> ParseClientAuth(const std::string& name) {
  using http::ClientAuth;
  // The empty entry lets a file without client_auth_type mean NoClientCert.
  static constexpr std::array<std::pair<std::string_view, ClientAuth>, 6> kNames{{
      {"", ClientAuth::kNoClientCert},
      {"NoClientCert", ClientAuth::kNoClientCert},
      {"RequestClientCert", ClientAuth::kRequestClientCert},
      {"RequireAnyClientCert", ClientAuth::kRequireAnyClientCert},
      {"VerifyClientCertIfGiven", ClientAuth::kVerifyClientCertIfGiven},
      {"RequireAndVerifyClientCert", ClientAuth::kRequireAndVerifyClientCert},
  }};
  return Lookup(kNames, "client_auth_type", name);
}

base::Result<http::TlsVersion> ParseTlsVersion(std::string_view key, const std::string& name, http::TlsVersion unset) {
  using http::TlsVersion;
  static constexpr std::array<std::pair<std::string_view, TlsVersion>, 4> kNames{{
      {"TLS10", TlsVersion::kTls10},
      {"TLS11", TlsVersion::kTls11},
      {"TLS12", TlsVersion::kTls12},
      {"TLS13", TlsVersion::kTls13},
  }};
  // An unset version takes the caller's default: TLS 1.2 for min_version and TLS 1.3 for
  // max_version. key also serves as the setting's name in the error.
  if (name.empty()) return unset;
  return Lookup(kNames, key, name);
}

base::Result<http::Curve> ParseCurve(const std::string& name) {
  using http::Curve;
  static constexpr std::array<std::pair<std::string_view, Curve>, 4> kNames{{
      {"CurveP256", Curve::kP256},
      {"CurveP384", Curve::kP384},
      {"CurveP521", Curve::kP521},
      {"X25519", Curve::kX25519},
  }};
  return Lookup(kNames, "curve", name);
}

// A file name from the file: relative ones are taken from the file's own directory.
std::string Beside(const std::filesystem::path& dir, const std::string& name) {
  // Example: dir "/etc/exp" with "certs/../tls.pem" gives "/etc/exp/tls.pem". An empty name stays
  // empty, so the inline-PEM alternative is still seen as unset. An empty dir (the file named
  // without a directory) leaves a relative name as given.
  if (name.empty() || dir.empty() || std::filesystem::path(name).is_absolute()) return name;
  return (dir / name).lexically_normal().string();
}

base::Result<std::optional<http::TlsSettings>> BuildTlsSettings(const RawTls& raw, const std::filesystem::path& dir) {
  // Without anything that names a certificate, key, CA or client policy, the section asks for
  // nothing: the server stays on plain HTTP.
  if (raw.cert.empty() && raw.cert_file.empty() && raw.key.empty() && raw.key_file.empty() && raw.client_ca.empty() &&
      raw.client_ca_file.empty() && raw.client_auth_type.empty()) {
    return std::nullopt;
  }
  // Cert and key must each come in exactly one form, inline PEM or file name, and the client CA in
  // at most one. These pairs are checked before any name is parsed, so a missing cert is reported
  // ahead of an unknown version.
  if (!raw.cert.empty() && !raw.cert_file.empty()) return base::Fail("cannot specify both cert_file and cert");
  if (raw.cert.empty() && raw.cert_file.empty()) return base::Fail("missing cert_file or cert");
  if (!raw.key.empty() && !raw.key_file.empty()) return base::Fail("cannot specify both key_file and key");
  if (raw.key.empty() && raw.key_file.empty()) return base::Fail("missing key_file or key");
  if (!raw.client_ca.empty() && !raw.client_ca_file.empty()) {
    return base::Fail("cannot specify both client_ca_file and client_ca");
  }
  http::TlsSettings s;
  s.cert_file = Beside(dir, raw.cert_file);
  s.cert_pem = raw.cert;
  s.key_file = Beside(dir, raw.key_file);
  s.key_pem = raw.key;
  s.client_ca_file = Beside(dir, raw.client_ca_file);
  s.client_ca_pem = raw.client_ca;
  s.client_allowed_sans = raw.client_allowed_sans;
  s.cipher_suites = raw.cipher_suites;
  s.prefer_server_cipher_suites = raw.prefer_server_cipher_suites;
  auto auth = ParseClientAuth(raw.client_auth_type);
  if (!auth) return std::unexpected(auth.error());
  s.client_auth = *auth;
  auto min = ParseTlsVersion("min_version", raw.min_version, http::TlsVersion::kTls12);
  if (!min) return std::unexpected(min.error());
  auto max = ParseTlsVersion("max_version", raw.max_version, http::TlsVersion::kTls13);
  if (!max) return std::unexpected(max.error());
  s.min_version = *min;
  s.max_version = *max;
  // Curves keep the file's order; one unknown name fails the whole section.
  for (const auto& name : raw.curve_preferences) {
    auto c = ParseCurve(name);
    if (!c) return std::unexpected(c.error());
    s.curves.push_back(*c);
  }
  return s;
}

// The reply headers the format lets an operator set, with the values it allows (none listed:
// any value).
struct AllowedHeader {
  std::string_view name;
  std::array<std::string_view, 2> values;
};
// Names match in any case. If values[0] is empty, any value is taken; otherwise the value must
// equal one of the listed ones exactly, case included.
constexpr AllowedHeader kAllowedHeaders[] = {
    {"Strict-Transport-Security", {}},
    {"X-Content-Type-Options", {"nosniff"}},
    {"X-Frame-Options", {"deny", "sameorigin"}},
    {"X-XSS-Protection", {}},
    {"Content-Security-Policy", {}},
};

base::Result<std::vector<http::Header>> ReplyHeaders(const std::map<std::string, std::string>& headers) {
  std::vector<http::Header> out;
  for (const auto& [name, value] : headers) {
    const auto* allowed = std::find_if(std::begin(kAllowedHeaders), std::end(kAllowedHeaders),
                                       [&](const AllowedHeader& h) { return http::EqualFold(h.name, name); });
    if (allowed == std::end(kAllowedHeaders)) return base::Fail("HTTP header \"" + name + "\" can not be configured");
    if (!allowed->values[0].empty() &&
        std::find(allowed->values.begin(), allowed->values.end(), value) == allowed->values.end()) {
      // Lists the allowed values for the message, for example: expected one of: "deny",
      // "sameorigin".
      std::string expected;
      for (const auto v : allowed->values) {
        if (v.empty()) continue;
        if (!expected.empty()) expected += ", ";
        expected += "\"" + std::string(v) + "\"";
      }
      return base::Fail("invalid value \"" + value + "\" for HTTP header " + std::string(allowed->name) +
                        ", expected one of: " + expected);
    }
    // A CR or LF would end the header line early and let the value add lines of its own to every
    // reply.
    if (value.find_first_of("\r\n") != std::string::npos) {
      return base::Fail("HTTP header " + std::string(allowed->name) + ": the value spans lines");
    }
    // The output follows the map's order, sorted by the name as written. Each header is sent with
    // the table's spelling, so "x-frame-options" goes out as "X-Frame-Options".
    out.push_back(http::Header{std::string(allowed->name), value});
  }
  return out;
}

// An interval of 0 turns the limit off, as in the exporters that share the format. A burst of 0
// would answer every request 429: refused, since no one means that.
base::Result<std::optional<RateLimit>> CheckRateLimit(const RateLimit& r) {
  // The negative checks come first, so interval 0 with burst -1 is still an error. Interval 0 with
  // burst 0 gives no limit, while 1s with burst 0 fails below.
  if (r.interval < std::chrono::nanoseconds(0)) return base::Fail("rate_limit.interval must not be negative");
  if (r.burst < 0) return base::Fail("rate_limit.burst must not be negative");
  if (r.interval == std::chrono::nanoseconds(0)) return std::nullopt;
  if (r.burst == 0) return base::Fail("rate_limit.burst must be at least 1: a burst of 0 refuses every request");
  return r;
}

}  // namespace

base::Error WebConfigError(std::string_view path, const base::Error& cause) {
  return base::Error("加载 Web 配置文件 " + std::string(path) + " 失败: " + cause.text());
}

base::Result<WebSettings> LoadWebConfig(std::string_view path) {
  const auto fail = [path](const base::Error& e) -> base::Result<WebSettings> {
    return std::unexpected(WebConfigError(path, e));
  };
  // A failed read, a decode error and every later check all go through fail, so each message
  // carries the path.
  auto data = base::ReadFile(path, kMaxWebConfigBytes);
  if (!data) return fail(data.error());
  RawFile raw;
  if (auto st = yaml::Decode(*data, Schema(raw), yaml::Strictness::kStrict); !st) return fail(st.error());

  WebSettings out;
  out.path = std::string(path);
  // The directory part of path, as given, anchors relative file names: "conf/web.yml" gives
  // "conf".
  auto tls = BuildTlsSettings(raw.tls, std::filesystem::path(out.path).parent_path());
  if (!tls) return fail(tls.error());
  out.tls = std::move(*tls);
  auto headers = ReplyHeaders(raw.headers);
  if (!headers) return fail(headers.error());
  out.headers = std::move(*headers);
  // The same checks that BasicAuth::Create makes, run here so that a bad user is reported as an
  // error about this file.
  for (const auto& [user, hash] : raw.users) {
    if (auto st = http::CheckUserName(user); !st) {
      return fail(base::Error("basic_auth_users \"" + user + "\": " + st.error().text()));
    }
    if (auto st = http::CheckBcryptHash(hash); !st) {
      return fail(base::Error("basic_auth_users \"" + user + "\": " + st.error().text()));
    }
  }
  // raw.users is moved only after every entry has passed.
  out.users = std::move(raw.users);
  auto rate_limit = CheckRateLimit(raw.rate_limit);
  if (!rate_limit) return fail(rate_limit.error());
  // An empty result from CheckRateLimit (interval 0) leaves the server without a rate limit.
  out.rate_limit = *rate_limit;
  return out;
}

}  // namespace exporter
