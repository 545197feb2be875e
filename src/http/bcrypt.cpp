/*
 * Validates bcrypt hashes read from configuration and checks passwords against them through
 * crypt_rn, wiping the password copy and the crypt work area afterwards. CheckBcryptHash is the
 * gate: BcryptCost reads the cost only from a hash it accepted. BcryptMatches compares whatever
 * crypt returns with the stored hash in constant time. BcryptSetting makes a salt setting of a
 * given cost that no password can match.
 */
#include "http/bcrypt.hpp"

#include <crypt.h>

#include <openssl/crypto.h>

#include <memory>

namespace http {
namespace {

constexpr std::size_t kHashLength = 60;  // "$2b$10$" + 22 salt + 31 hash characters

bool BcryptChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '/';
}

}  // namespace

base::Status CheckBcryptHash(std::string_view hash) {
  // Checks run from shape to content, so a short string is reported by its prefix before its
  // length. "$2b$10$" followed by 53 alphabet characters passes with cost 10 if crypt_checksalt
  // also agrees.
  if (hash.size() < 4 || hash[0] != '$' || hash[1] != '2' || hash[3] != '$' ||
      (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y')) {
    return base::Fail("not a bcrypt hash: it must start with $2a$, $2b$ or $2y$");
  }
  if (hash.size() != kHashLength) {
    return base::Fail("malformed bcrypt hash: " + std::to_string(hash.size()) + " characters instead of 60");
  }
  if (hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9' || hash[6] != '$') {
    return base::Fail("malformed bcrypt hash: no two-digit cost after the prefix");
  }
  if (const int cost = BcryptCost(hash); cost < 4 || cost > 31) {
    return base::Fail("malformed bcrypt hash: cost " + std::to_string(cost) + " is outside 4 to 31");
  }
  if (const int cost = BcryptCost(hash); cost > kMaxBcryptCost) {
    return base::Fail("bcrypt cost " + std::to_string(cost) + " is above the maximum of " +
                      std::to_string(kMaxBcryptCost));
  }
  // The 53 characters after "$2b$10$" must all be in bcrypt's alphabet: letters, digits, '.' and
  // '/'.
  for (const char c : hash.substr(7)) {
    if (!BcryptChar(c)) return base::Fail("malformed bcrypt hash: a character outside its alphabet");
  }
  if (crypt_checksalt(std::string(hash).c_str()) != CRYPT_SALT_OK) {
    return base::Fail("bcrypt hash refused by the system's crypt library");
  }
  return {};
}

// Reads the two decimal digits at positions 4 and 5, so "$2y$12$" gives 12. The hash must be at
// least 6 characters long, as every hash CheckBcryptHash accepts is.
int BcryptCost(std::string_view hash) { return (hash[4] - '0') * 10 + (hash[5] - '0'); }

bool BcryptMatches(std::string_view hash, std::string_view password) {
  // crypt_rn takes the password as a C string, which would end at the NUL and check only the part
  // before it.
  if (password.find('\0') != std::string_view::npos) return false;
  // crypt_data is 32 KiB: too large for the stack of every connection thread to carry twice.
  auto data = std::make_unique<crypt_data>();
  std::string phrase(password);
  const std::string setting(hash);
  const char* out = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  OPENSSL_cleanse(phrase.data(), phrase.size());
  bool match = false;
  if (out != nullptr) {
    const std::string_view got(out);
    // A bare 29-character setting yields a 60-character result, so the size test alone makes it
    // never match.
    match = got.size() == hash.size() && CRYPTO_memcmp(got.data(), hash.data(), hash.size()) == 0;
  }
  // out points into data, so the comparison must be finished before data is wiped.
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return match;
}

base::Result<std::string> BcryptSetting(int cost) {
  char out[CRYPT_GENSALT_OUTPUT_SIZE];
  // No random bytes are passed, so the salt's randomness is left to the library.
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, out, sizeof out) == nullptr) {
    return base::Fail("cannot make a bcrypt salt of cost " + std::to_string(cost));
  }
  return std::string(out);
}

}  // namespace http
