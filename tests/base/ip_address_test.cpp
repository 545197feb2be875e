/*
 * Table tests for ParseIP, ParseCIDR and IPNetwork::Contains. They pin the accepted text forms,
 * the equality of an IPv4-mapped IPv6 address with the plain IPv4 one, and the clearing of host
 * bits.
 */
#include "base/ip_address.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(ParseIP, StrictForms) {
  struct Case {
    std::string_view text;
    bool ok;
    bool v4;
  };
  const Case cases[] = {
      {"192.168.1.100", true, true},
      {"0.0.0.0", true, true},
      {"255.255.255.255", true, true},
      {"256.1.1.1", false, false},
      {"192.168.001.007", false, false},
      {"192.168.1", false, false},
      {"192.168.1.1.1", false, false},
      {"192.168.1.", false, false},
      {"1234.1.1.1", false, false},
      {" 1.2.3.4", false, false},
      {"", false, false},
      {"::", true, false},
      {"::1", true, false},
      {"2001:db8::1", true, false},
      {"2001:DB8:0:0:0:0:0:1", true, false},
      {"1:2:3:4:5:6:7:8", true, false},
      {"1:2:3:4:5:6:7::8", false, false},  // :: must stand for at least one group
      {"1:2:3:4:5:6:7:8:9", false, false},
      {"1::2::3", false, false},
      {"12345::1", false, false},
      {":1::2", false, false},
      {"1:", false, false},
      {"1::", true, false},
      {"::ffff:192.168.1.7", true, true},
      {"::FFFF:c0a8:0107", true, true},
      {"::ffff:192.168.01.7", false, false},
      {"1:2:3:4:5:6:1.2.3.4", true, false},
      {"1:2:3:4:5:1.2.3.4", false, false},
      {"::1.2.3.4", true, false},
      {"fe80::1%eth0", false, false},
      {"2001:db8::g", false, false},
  };
  for (const Case& c : cases) {
    const auto ip = ParseIP(c.text);
    EXPECT_EQ(ip.has_value(), c.ok) << c.text;
    if (ip) {
      EXPECT_EQ(ip->is_v4, c.v4) << c.text;
    }
  }
  EXPECT_EQ(ParseIP("::ffff:192.168.1.7"), ParseIP("192.168.1.7"));
  EXPECT_EQ(ParseIP("1:2:3:4:5:6:1.2.3.4"), ParseIP("1:2:3:4:5:6:102:304"));
}

TEST(ParseCIDR, MasksHostBitsAndChecksPrefixRange) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> network;  // as address/prefix
  };
  const Case cases[] = {
      {"10.1.2.3/8", "10.0.0.0/8"},
      {"192.168.1.0/24", "192.168.1.0/24"},
      {"192.168.1.77/32", "192.168.1.77/32"},
      {"1.2.3.4/0", "0.0.0.0/0"},
      {"2001:db8::ff/64", "2001:db8::/64"},
      {"::ffff:10.9.8.7/104", "10.0.0.0/8"},
      {"192.168.1.0/0024", "192.168.1.0/24"},
      {"192.168.1.0/33", std::nullopt},
      {"192.168.1.0/99999999999", std::nullopt},
      {"192.168.1.0", std::nullopt},
      {"192.168.1.0/", std::nullopt},
      {"192.168.1.0/-1", std::nullopt},
      {"192.168.1.0/2a", std::nullopt},
      {" 10.0.0.0/8", std::nullopt},
      {"2001:db8::/129", std::nullopt},
      {"fe80::%eth0/64", std::nullopt},
      {"/24", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto net = ParseCIDR(c.text);
    ASSERT_EQ(net.has_value(), c.network.has_value()) << c.text;
    if (!net) continue;
    const std::string_view want = *c.network;
    const auto slash = want.find('/');
    const auto expect = ParseIP(want.substr(0, slash));
    ASSERT_TRUE(expect.has_value());
    EXPECT_EQ(net->address, *expect) << c.text;
    EXPECT_EQ(net->prefix, std::stoi(std::string(want.substr(slash + 1)))) << c.text;
  }
}

TEST(IPNetwork, ContainsOnlyItsOwnFamily) {
  const auto v4 = *ParseCIDR("10.0.0.0/8");
  const auto v6 = *ParseCIDR("::/0");
  EXPECT_TRUE(v4.Contains(*ParseIP("10.255.0.1")));
  EXPECT_TRUE(v4.Contains(*ParseIP("::ffff:10.0.0.1")));
  EXPECT_FALSE(v4.Contains(*ParseIP("11.0.0.1")));
  EXPECT_FALSE(v6.Contains(*ParseIP("10.0.0.1")));
  EXPECT_TRUE(v6.Contains(*ParseIP("2001:db8::1")));
  EXPECT_FALSE(ParseCIDR("0.0.0.0/0")->Contains(*ParseIP("2001:db8::1")));
}

}  // namespace
}  // namespace base
