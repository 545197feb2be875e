/*
 * Tests CredentialCache, built from a capacity and an entry lifetime. DigestOf derives a key from
 * a user, a hash and a password under a key each cache draws for itself. Insert and Contains take
 * the current time as an argument, so the tests set time points directly instead of waiting.
 */
#include "http/credential_cache.hpp"

#include <gtest/gtest.h>

namespace http {
namespace {

using namespace std::chrono_literals;
using Clock = CredentialCache::Clock;

TEST(CredentialCache, DigestsDependOnEveryFieldTheirBoundariesAndTheProcessKey) {
  CredentialCache cache(8, 1min);
  const auto d = cache.DigestOf("user", "hash", "password");
  EXPECT_EQ(cache.DigestOf("user", "hash", "password"), d);
  EXPECT_NE(cache.DigestOf("user", "hash", "passwore"), d);
  EXPECT_NE(cache.DigestOf("usex", "hash", "password"), d);
  EXPECT_NE(cache.DigestOf("user", "hasx", "password"), d);
  // "use" + "rhash" and "user" + "hash" concatenate to the same text, so the digest must also
  // encode where each field ends.
  EXPECT_NE(cache.DigestOf("use", "rhash", "password"), d);
  EXPECT_NE(cache.DigestOf("user", "hashp", "assword"), d);
  CredentialCache other(8, 1min);
  EXPECT_NE(other.DigestOf("user", "hash", "password"), d) << "each cache draws its own key";
}

TEST(CredentialCache, RemembersForItsLifetimeOnly) {
  CredentialCache cache(8, 1min);
  const auto d = cache.DigestOf("u", "h", "p");
  // Times are offsets from the clock's zero point, passed explicitly.
  const Clock::time_point t0{};
  EXPECT_FALSE(cache.Contains(d, t0));
  cache.Insert(d, t0);
  EXPECT_TRUE(cache.Contains(d, t0 + 59s));
  // With a lifetime of 1 min, an entry still counts at 59 s and has expired at exactly 60 s.
  EXPECT_FALSE(cache.Contains(d, t0 + 60s));
  EXPECT_EQ(cache.size(), 0u) << "an expired entry is dropped when found";
  // A digest that was never inserted is not found.
  EXPECT_FALSE(cache.Contains(cache.DigestOf("u", "h", "q"), t0));
}

TEST(CredentialCache, WhenFullExpiredEntriesGoFirstThenTheOldest) {
  CredentialCache cache(3, 1min);
  const Clock::time_point t0{};
  const auto a = cache.DigestOf("a", "", "");
  const auto b = cache.DigestOf("b", "", "");
  const auto c = cache.DigestOf("c", "", "");
  const auto d = cache.DigestOf("d", "", "");
  const auto e = cache.DigestOf("e", "", "");
  cache.Insert(a, t0);
  cache.Insert(b, t0 + 10s);
  cache.Insert(c, t0 + 20s);
  cache.Insert(d, t0 + 30s);  // full: a is the oldest
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_FALSE(cache.Contains(a, t0 + 30s));
  EXPECT_TRUE(cache.Contains(b, t0 + 30s));
  // By 85 s, b (inserted at 10 s, expiring at 70 s) and c (20 s, 80 s) have both expired and are
  // both dropped, while d (30 s, 90 s) stays. That leaves d and e.
  cache.Insert(e, t0 + 85s);  // full again: b and c have expired by now
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_TRUE(cache.Contains(d, t0 + 85s));
  EXPECT_TRUE(cache.Contains(e, t0 + 85s));
  cache.Insert(e, t0 + 86s);  // again: renewed in place, nothing evicted
  EXPECT_EQ(cache.size(), 2u);
}

}  // namespace
}  // namespace http
