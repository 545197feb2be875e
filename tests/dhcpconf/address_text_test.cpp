/*
 * Checks the text and bit helpers for addresses. AddressText must print the canonical form of each
 * parsed address, and NetmaskPrefix must turn only contiguous IPv4 masks into a prefix length.
 * BlockEnd and HostBitsClear must agree on which bits lie past a prefix. Each case first parses
 * its input with base::ParseIP, so a parse failure stops that case before the helper is judged.
 */
#include "dhcpconf/address_text.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace dhcpconf {
namespace {

TEST(AddressText, IsCanonical) {
  struct Case {
    std::string_view written, canonical;
  };
  const Case cases[] = {
      {"10.0.0.1", "10.0.0.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:0db8:0000:0001:0000:0000:0000:0000", "2001:db8:0:1::"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
      {"::", "::"},
      {"::ffff:10.1.2.3", "10.1.2.3"},  // parsed as IPv4 unless a caller says otherwise
  };
  for (const Case& c : cases) {
    const auto a = base::ParseIP(c.written);
    ASSERT_TRUE(a) << c.written;
    EXPECT_EQ(AddressText(*a), c.canonical) << c.written;
  }
  // An IPv4-mapped address prints in dotted form while is_v4 is set. Clearing the flag makes
  // AddressText keep the IPv6 form with its ::ffff: prefix.
  auto mapped = *base::ParseIP("::ffff:10.1.2.3");
  mapped.is_v4 = false;
  EXPECT_EQ(AddressText(mapped), "::ffff:10.1.2.3");
}

TEST(NetmaskPrefix, AcceptsOnlyContiguousMasks) {
  struct Case {
    std::uint32_t mask;
    int prefix;  // -1: not contiguous
  };
  const Case cases[] = {
      {0x00000000, 0},  {0x80000000, 1},  {0xFFFFFF00, 24}, {0xFFFFFFFE, 31},
      {0xFFFFFFFF, 32}, {0xFF00FF00, -1}, {0x7FFFFFFF, -1}, {0x00000001, -1},
  };
  // value_or(-1) folds the empty result for a non-contiguous mask into the -1 marker. For example,
  // 0xFF00FF00 has a zero bit above a one bit, so it yields no prefix, and so does 0x7FFFFFFF.
  for (const Case& c : cases) EXPECT_EQ(NetmaskPrefix(c.mask).value_or(-1), c.prefix) << std::hex << c.mask;
}

TEST(BlockEnd, SetsEveryBitPastThePrefix) {
  struct Case {
    std::string_view network;
    int prefix;
    std::string_view end;
    bool clear;  // HostBitsClear of the network address
  };
  const Case cases[] = {
      {"10.0.0.0", 24, "10.0.0.255", true},
      {"10.0.0.0", 23, "10.0.1.255", true},
      {"10.0.1.0", 23, "10.0.1.255", false},
      {"10.0.0.7", 32, "10.0.0.7", true},
      {"0.0.0.0", 0, "255.255.255.255", true},
      {"2001:db8::", 64, "2001:db8::ffff:ffff:ffff:ffff", true},
      {"2001:db8::", 61, "2001:db8:0:7:ffff:ffff:ffff:ffff", true},
      {"2001:db8::8", 125, "2001:db8::f", true},
      {"2001:db8::8", 124, "2001:db8::f", false},
      {"::", 0, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
  };
  for (const Case& c : cases) {
    const auto a = base::ParseIP(c.network);
    ASSERT_TRUE(a) << c.network;
    EXPECT_EQ(AddressText(BlockEnd(*a, c.prefix)), c.end) << c.network << "/" << c.prefix;
    EXPECT_EQ(HostBitsClear(*a, c.prefix), c.clear) << c.network << "/" << c.prefix;
  }
}

}  // namespace
}  // namespace dhcpconf
