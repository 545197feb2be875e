/*
 * Compares the byte helpers with plain results. FindByte must return the first match in a
 * half-open range, or its end when there is none. CopyBytes must write exactly n bytes.
 */
#include "collector/bytes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace collector {
namespace {

// Every length around the 16-byte steps, with the byte at every place or nowhere.
TEST(FindByte, AgreesWithAPlainSearch) {
  for (std::size_t n = 0; n <= 70; ++n) {
    for (std::size_t at = 0; at <= n; ++at) {
      std::string s(n, 'x');
      if (at < n) s[at] = '\n';
      // A second newline three bytes later checks that the first match is returned. When at equals
      // n there is no newline, and the end is expected.
      if (at + 3 < n) s[at + 3] = '\n';
      const char* found = FindByte(s.data(), s.data() + n, '\n');
      ASSERT_EQ(static_cast<std::size_t>(found - s.data()), std::min(at, n)) << n << " " << at;
    }
  }
}

TEST(CopyBytes, CopiesExactlyTheGivenBytes) {
  std::string src;
  for (int i = 0; i < 200; ++i) src.push_back(static_cast<char>(i * 7));
  for (std::size_t n = 0; n <= 130; ++n) {
    // Four guard bytes on each side catch any write outside the n bytes.
    std::string dst(n + 8, '#');
    CopyBytes(dst.data() + 4, src.data() + 1, n);
    ASSERT_EQ(dst.substr(0, 4), "####");
    ASSERT_EQ(dst.substr(4, n), src.substr(1, n)) << n;
    ASSERT_EQ(dst.substr(4 + n), "####");
  }
}

}  // namespace
}  // namespace collector
