/*
 * Checks HTTP Basic credentials against a fixed map of user names to bcrypt hashes. Create
 * validates every entry and makes a salt setting as costly as the dearest hash, used in place of
 * an unknown user's hash. Allows parses the Authorization header and answers from the credential
 * cache when it can. Otherwise it runs bcrypt under a mutex and remembers each success.
 * RequireBasicAuth wraps a handler so that only allowed requests reach it.
 */
#include "http/basic_auth.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

#include "base/base64.hpp"
#include "http/bcrypt.hpp"
#include "http/error_reply.hpp"

namespace http {

bool ParseBasicCredentials(std::string_view value, std::string& user, std::string& password) {
  constexpr std::string_view kScheme = "Basic ";
  // The scheme, with its single space, is matched in any case, so "basic <base64>" is accepted.
  if (value.size() < kScheme.size() || !EqualFold(value.substr(0, kScheme.size()), kScheme)) return false;
  std::string decoded;
  if (!base::DecodeBase64(value.substr(kScheme.size()), decoded)) return false;
  // Splits at the first colon, so a password may hold colons but a user name cannot; the decoded
  // copy is wiped either way.
  const auto colon = decoded.find(':');
  bool ok = colon != std::string::npos;
  if (ok) {
    user.assign(decoded, 0, colon);
    password.assign(decoded, colon + 1);
  }
  OPENSSL_cleanse(decoded.data(), decoded.size());
  return ok;
}

base::Status CheckUserName(std::string_view user) {
  if (user.empty()) return base::Fail("the user name is empty");
  if (user.find(':') != std::string_view::npos) {
    return base::Fail("the user name holds ':', which ends the name in Basic credentials: it could never log in");
  }
  return {};
}

base::Result<std::unique_ptr<BasicAuth>> BasicAuth::Create(std::map<std::string, std::string> users) {
  // Starts from 4, the lowest bcrypt cost. With users at costs 10 and 12 the no-user setting gets
  // cost 12; with no users it gets cost 4.
  int cost = 4;
  for (const auto& [user, hash] : users) {
    if (auto st = CheckUserName(user); !st) return base::Fail("basic auth user \"" + user + "\": " + st.error().text());
    if (auto st = CheckBcryptHash(hash); !st) {
      return base::Fail("basic auth user \"" + user + "\": " + st.error().text());
    }
    cost = std::max(cost, BcryptCost(hash));
  }
  // A user that does not exist is checked against a hash as costly as the dearest real one.
  auto no_user = BcryptSetting(cost);
  if (!no_user) return std::unexpected(no_user.error());
  return std::unique_ptr<BasicAuth>(new BasicAuth(std::move(users), std::move(*no_user)));
}

BasicAuth::BasicAuth(std::map<std::string, std::string> users, std::string no_user_hash)
    : users_(std::move(users)),
      no_user_hash_(std::move(no_user_hash)),
      remembered_(kRememberedCredentials, kRemembered) {}

bool BasicAuth::Allows(const Request& request) {
  std::string user;
  std::string password;
  if (!ParseBasicCredentials(request.HeaderValue("Authorization"), user, password)) return false;
  const auto it = users_.find(user);
  const bool known = it != users_.end();
  // An unknown user is checked against no_user_hash_, a salt setting that no password matches, so
  // it costs a full bcrypt run just like a wrong password.
  const std::string& hash = known ? it->second : no_user_hash_;
  const auto digest = remembered_.DigestOf(user, hash, password);
  const auto now = CredentialCache::Clock::now();
  // The cache is consulted only for known users; a hit skips bcrypt.
  bool ok = known && remembered_.Contains(digest, now);
  if (!ok) {
    {
      std::lock_guard lock(bcrypt_mu_);
      // BcryptMatches runs before known is tested, so an unknown user is not answered any earlier.
      ok = BcryptMatches(hash, password) && known;
    }
    // Only successes are remembered, keyed by user, hash and password together.
    if (ok) remembered_.Insert(digest, now);
  }
  OPENSSL_cleanse(password.data(), password.size());
  return ok;
}

Handler RequireBasicAuth(std::shared_ptr<BasicAuth> auth, Handler next) {
  // The closure shares ownership of auth, keeping it alive as long as any copy of the handler
  // exists.
  return [auth = std::move(auth), next = std::move(next)](const Request& request, Response& response) {
    if (!auth->Allows(request)) {
      response.SetHeader("WWW-Authenticate", "Basic");
      PlainError(response, 401, "Unauthorized");
      return;
    }
    next(request, response);
  };
}

}  // namespace http
