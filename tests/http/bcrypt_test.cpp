/*
 * Tests the bcrypt helpers: CheckBcryptHash validates a hash's form, BcryptMatches compares a
 * password with a hash, BcryptSetting makes a salt-only setting for a given cost, and BcryptCost
 * reads the cost. Each fixed vector must verify under all three accepted variant letters and fail
 * for a changed password.
 */
#include "http/bcrypt.hpp"

#include <gtest/gtest.h>

#include <string>

namespace http {
namespace {

// Published test vectors of the Openwall bcrypt implementation (cost 5).
struct Vector {
  const char* hash;
  const char* password;
};
// The last password is longer than 72 bytes, so its hash can match only if the bytes past 72 are
// ignored.
constexpr Vector kVectors[] = {
    {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U"},
    {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK", "U*U*"},
    {"$2a$05$XXXXXXXXXXXXXXXXXXXXXOAcXxm9kjPGEMsLznoKqmqw7tc8WCx4a", "U*U*U"},
    {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy", ""},
    {"$2a$05$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui",
     "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789chars after 72 are ignored"},
};

// Index 2 is the variant letter after "$2", so 'b' turns "$2a$05$…" into "$2b$05$…".
std::string WithPrefix(std::string hash, char variant) {
  hash[2] = variant;
  return hash;
}

TEST(Bcrypt, MatchesItsPasswordUnderEveryPrefixAndNothingElse) {
  for (const auto& v : kVectors) {
    for (const char variant : {'a', 'b', 'y'}) {
      const std::string hash = WithPrefix(v.hash, variant);
      ASSERT_TRUE(CheckBcryptHash(hash)) << hash;
      EXPECT_TRUE(BcryptMatches(hash, v.password)) << hash;
      // Prepending "x" changes the first byte, so this fails even for the empty password and for
      // the long one.
      EXPECT_FALSE(BcryptMatches(hash, "x" + std::string(v.password))) << hash;
    }
  }
  const std::string first = kVectors[0].hash;
  EXPECT_FALSE(BcryptMatches(first, "U*u"));
  EXPECT_FALSE(BcryptMatches(first, std::string("U*U\0x", 5))) << "a NUL must not cut the password short";
}

TEST(Bcrypt, BareSettingMatchesNoPassword) {
  // A setting carries a salt but no checksum, so it must match no password, not even its own text.
  auto setting = BcryptSetting(5);
  ASSERT_TRUE(setting) << setting.error().text();
  EXPECT_TRUE(setting->starts_with("$2b$05$")) << *setting;
  for (const auto& v : kVectors) EXPECT_FALSE(BcryptMatches(*setting, v.password));
  EXPECT_FALSE(BcryptMatches(*setting, *setting));
}

TEST(Bcrypt, RefusesWhatIsNotAHash) {
  const std::string good = kVectors[0].hash;
  struct Case {
    std::string hash;
    const char* want;
  } cases[] = {
      {"", "not a bcrypt hash"},
      {"secret", "not a bcrypt hash"},
      {"$1$abc$def", "not a bcrypt hash"},
      {WithPrefix(good, 'x'), "not a bcrypt hash"},
      {"$6$rounds=5000$salt$hash", "not a bcrypt hash"},
      {good.substr(0, 59), "59 characters instead of 60"},
      {good + "=", "61 characters instead of 60"},
      {"$2a$5$" + good.substr(7) + "C", "no two-digit cost"},
      {"$2a$03$" + good.substr(7), "cost 3 is outside 4 to 31"},
      {"$2a$32$" + good.substr(7), "cost 32 is outside 4 to 31"},
      {"$2a$18$" + good.substr(7), "bcrypt cost 18 is above the maximum of 17"},
      {"$2b$31$" + good.substr(7), "bcrypt cost 31 is above the maximum of 17"},
      {good.substr(0, 20) + "!" + good.substr(21), "a character outside its alphabet"},
  };
  for (const auto& c : cases) {
    const auto st = CheckBcryptHash(c.hash);
    ASSERT_FALSE(st) << c.hash;
    // Messages are matched as substrings, since they may carry more context.
    EXPECT_NE(st.error().text().find(c.want), std::string::npos) << c.hash << ": " << st.error().text();
  }
  EXPECT_EQ(BcryptCost(good), 5);
  // Cost 17, the maximum, is still accepted.
  EXPECT_TRUE(CheckBcryptHash("$2a$17$" + good.substr(7)));
}

}  // namespace
}  // namespace http
