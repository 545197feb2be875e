// bcrypt password hashes, checked through the system's crypt library.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace http {

// The dearest cost a hash may have, the most htpasswd makes. Each step doubles the time of a check,
// and every request with an unknown user pays for a check at the dearest cost configured: at 31 that
// is more than a day per request, a way to tie up the server.
inline constexpr int kMaxBcryptCost = 17;

// Accepts the forms "$2a$", "$2b$" and "$2y$" with a two-digit cost from 04 to kMaxBcryptCost and
// the 53 characters of salt and hash; the error says what is wrong, never repeating the hash.
[[nodiscard]] base::Status CheckBcryptHash(std::string_view hash);

// The cost written in a hash that CheckBcryptHash accepts.
[[nodiscard]] int BcryptCost(std::string_view hash);

// Whether password hashes to hash (or, given a bare salt setting "$2b$10$<22 characters>", never);
// the results are compared in constant time. A password holding a NUL byte never matches.
[[nodiscard]] bool BcryptMatches(std::string_view hash, std::string_view password);

// A fresh random salt setting of that cost, "$2b$<cost>$<22 characters>": a hash no password
// matches, for spending the same time on a user that does not exist.
[[nodiscard]] base::Result<std::string> BcryptSetting(int cost);

}  // namespace http
