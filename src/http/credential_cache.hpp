// Remembers credentials that passed a password check for a while, so that a scraper sending the
// same ones every few seconds does not pay for bcrypt each time. It holds keyed digests only,
// never a password: the key is random and lives only in this process.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace http {

class CredentialCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Digest = std::array<unsigned char, 32>;

  // Keeps at most capacity entries, each for lifetime after its check.
  CredentialCache(std::size_t capacity, Clock::duration lifetime);

  // The digest of one user, stored hash and password under this cache's key.
  [[nodiscard]] Digest DigestOf(std::string_view user, std::string_view hash, std::string_view password) const;

  // Whether digest was inserted no longer than lifetime before now.
  [[nodiscard]] bool Contains(const Digest& digest, Clock::time_point now);

  // Remembers digest from now on. When full, expired entries go first, then the oldest.
  void Insert(const Digest& digest, Clock::time_point now);

  [[nodiscard]] std::size_t size() const;

 private:
  struct DigestHash {
    std::size_t operator()(const Digest& d) const noexcept;
  };

  const std::size_t capacity_;
  const Clock::duration lifetime_;
  std::array<unsigned char, 32> key_{};
  mutable std::mutex mu_;  // guards expiry_
  std::unordered_map<Digest, Clock::time_point, DigestHash> expiry_;
};

}  // namespace http
