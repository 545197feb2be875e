/*
 * Caches keyed HMAC-SHA256 digests of a user, stored hash and password, each with an expiry time.
 * The random 32-byte key is drawn once, in the constructor. A caller computes DigestOf, asks
 * Contains before an expensive check, and calls Insert after a successful one. The map is guarded
 * by a mutex, and the key is only read after construction.
 */
#include "http/credential_cache.hpp"

#include <sys/random.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace http {
namespace {

void FillRandom(unsigned char* out, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::getrandom(out, size, 0);
    if (n < 0) {
      // Interrupted calls are retried, and short reads advance the pointer until every byte is
      // filled.
      if (errno == EINTR) continue;
      // No entropy source at all: the process cannot keep secrets; better not to run.
      std::abort();
    }
    out += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Each field with its length in front, so that no two triples give the same bytes.
void AppendField(std::string& out, std::string_view field) {
  const auto n = static_cast<std::uint32_t>(field.size());
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
  out.append(field);
}

}  // namespace

std::size_t CredentialCache::DigestHash::operator()(const Digest& d) const noexcept {
  std::size_t h;
  std::memcpy(&h, d.data(), sizeof h);  // the digest is already uniformly spread
  return h;
}

CredentialCache::CredentialCache(std::size_t capacity, Clock::duration lifetime)
    : capacity_(std::max<std::size_t>(capacity, 1)), lifetime_(lifetime) {
  FillRandom(key_.data(), key_.size());
}

CredentialCache::Digest CredentialCache::DigestOf(std::string_view user, std::string_view hash,
                                                  std::string_view password) const {
  std::string message;
  // The 12 bytes are the three 4-byte length prefixes.
  message.reserve(12 + user.size() + hash.size() + password.size());
  AppendField(message, user);
  AppendField(message, hash);
  AppendField(message, password);
  Digest out{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out.data(), &length);
  // The buffer held the password in clear, so it is wiped before the string releases it.
  OPENSSL_cleanse(message.data(), message.size());
  return out;
}

bool CredentialCache::Contains(const Digest& digest, Clock::time_point now) {
  std::lock_guard lock(mu_);
  const auto it = expiry_.find(digest);
  if (it == expiry_.end()) return false;
  // An entry is valid strictly before its expiry; at or after it, the lookup erases the entry and
  // reports a miss.
  if (now < it->second) return true;
  expiry_.erase(it);
  return false;
}

void CredentialCache::Insert(const Digest& digest, Clock::time_point now) {
  std::lock_guard lock(mu_);
  // Eviction runs only when the map is full and the digest is new; inserting a known digest just
  // refreshes its expiry. With one lifetime for all entries, the one expiring soonest is the
  // oldest insert.
  if (expiry_.size() >= capacity_ && !expiry_.contains(digest)) {
    std::erase_if(expiry_, [now](const auto& entry) { return entry.second <= now; });
    if (expiry_.size() >= capacity_) {
      expiry_.erase(std::min_element(expiry_.begin(), expiry_.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
  }
  expiry_[digest] = now + lifetime_;
}

std::size_t CredentialCache::size() const {
  std::lock_guard lock(mu_);
  return expiry_.size();
}

}  // namespace http
