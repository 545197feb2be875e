// HTTP Basic authentication against bcrypt hashes: the check, and the handler that puts it in
// front of another.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "http/credential_cache.hpp"
#include "http/message.hpp"

namespace http {

class BasicAuth {
 public:
  // How long a successful check is remembered, and for how many different credentials.
  static constexpr std::chrono::minutes kRemembered{5};
  static constexpr std::size_t kRememberedCredentials = 256;

  // users maps each user name to a bcrypt hash. Fails on a user name that CheckUserName refuses
  // and on a hash that CheckBcryptHash refuses, naming the user.
  [[nodiscard]] static base::Result<std::unique_ptr<BasicAuth>> Create(std::map<std::string, std::string> users);

  // Whether the request's Authorization header carries Basic credentials of a user with the right
  // password. A user that does not exist costs as much as a wrong password; bcrypt checks run one
  // at a time, so that wrong guesses cannot take every core.
  [[nodiscard]] bool Allows(const Request& request);

 private:
  BasicAuth(std::map<std::string, std::string> users, std::string no_user_hash);

  const std::map<std::string, std::string> users_;
  const std::string no_user_hash_;
  CredentialCache remembered_;
  // Guards no data: lets one bcrypt check run at a time, so that a flood of wrong passwords
  // takes one core, not all of them.
  std::mutex bcrypt_mu_;
};

// Answers a request without valid credentials with 401, "WWW-Authenticate: Basic" and the body
// "Unauthorized"; hands every other to next.
[[nodiscard]] Handler RequireBasicAuth(std::shared_ptr<BasicAuth> auth, Handler next);

// A user name that can log in: not empty, and without ':', where Basic credentials end the name.
[[nodiscard]] base::Status CheckUserName(std::string_view user);

// Splits an Authorization value "Basic <base64 of user:password>" (scheme in any case); false
// when it is not one.
[[nodiscard]] bool ParseBasicCredentials(std::string_view value, std::string& user, std::string& password);

}  // namespace http
