/*
 * Checks how DHCPDInfo registers subnets, how it maps an IP text to a subnet key, and how Read
 * tallies lease records into per-key PoolStats. Lookup and tallying are linked: every lease record
 * lands under the key that GetSubnetForIP gives for its address. Instances built on "/nonexistent"
 * are only used for lookups and are never read.
 */
#include <gtest/gtest.h>

#include "collector/dhcpd_info.hpp"
#include "lease_files.hpp"

namespace collector {
namespace {

// The error text quotes the input exactly, even when it is empty or starts with a blank. The range
// strings are stored as given and are never checked as addresses.
TEST(AddSubnet, RejectsWhatIsNoCIDRAndKeepsExactTexts) {
  DHCPDInfo info("/nonexistent");
  for (const std::string_view bad : {"192.168.1.0", "192.168.1.0/33", " 10.0.0.0/24", "", "x/8"}) {
    const base::Status st = info.AddSubnet(bad, "a", "b");
    ASSERT_FALSE(st.has_value()) << bad;
    EXPECT_EQ(st.error().text(), "invalid CIDR address: " + std::string(bad));
  }
  // A rejected CIDR adds no entry.
  EXPECT_TRUE(info.GetSubnets().empty());
  ASSERT_TRUE(info.AddSubnet("10.0.0.0/24", "not", "addresses").has_value());
  ASSERT_TRUE(info.AddSubnet("10.0.0.0/24", "10.0.0.10", "10.0.0.20").has_value());
  ASSERT_TRUE(info.AddSubnet("10.0.0.7/24", "x", "y").has_value());
  ASSERT_EQ(info.GetSubnets().size(), 2u);
  const SubnetInfo& s = info.GetSubnets().at("10.0.0.0/24");
  EXPECT_EQ(s.RangeStart, "10.0.0.10");
  EXPECT_EQ(s.RangeEnd, "10.0.0.20");
  EXPECT_EQ(info.GetSubnets().at("10.0.0.7/24").Network, s.Network);
}

TEST(GetSubnetForIP, KeysByMostSpecificSubnetThenSlash24) {
  DHCPDInfo bare("/nonexistent");
  DHCPDInfo info("/nonexistent");
  for (const char* subnet :
       {"10.1.2.3/8", "10.0.1.0/24", "10.0.1.128/25", "2001:db8::/32", "2001:db8:1::/48", "172.16.0.0/12"}) {
    ASSERT_TRUE(info.AddSubnet(subnet, "", "").has_value());
  }
  struct Case {
    std::string_view ip, bare, configured;
  };
  // Leading-zero octets, zone suffixes, empty text and host names are not addresses here. An IPv6
  // address outside every configured subnet has no /24-style fallback.
  const Case cases[] = {
      {"192.168.1.100", "192.168.1.0/24", "192.168.1.0/24"},
      {"::ffff:192.168.1.7", "192.168.1.0/24", "192.168.1.0/24"},
      {"10.200.0.1", "10.200.0.0/24", "10.1.2.3/8"},
      {"10.0.1.5", "10.0.1.0/24", "10.0.1.0/24"},
      {"10.0.1.200", "10.0.1.0/24", "10.0.1.128/25"},
      {"::ffff:10.0.1.200", "10.0.1.0/24", "10.0.1.128/25"},
      {"172.31.255.255", "172.31.255.0/24", "172.16.0.0/12"},
      {"2001:db8::5", "unknown", "2001:db8::/32"},
      {"2001:db8:1::5", "unknown", "2001:db8:1::/48"},
      {"2001:db9::5", "unknown", "unknown"},
      {"fe80::1%eth0", "unknown", "unknown"},
      {"192.168.001.007", "unknown", "unknown"},
      {"", "unknown", "unknown"},
      {"host.example", "unknown", "unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bare.GetSubnetForIP(c.ip), c.bare) << c.ip;
    EXPECT_EQ(info.GetSubnetForIP(c.ip), c.configured) << c.ip;
  }
}

TEST(GetSubnetForIP, SameNetworkUnderTwoKeysGivesTheSmallerKeyEveryTime) {
  DHCPDInfo info("/nonexistent");
  ASSERT_TRUE(info.AddSubnet("10.1.2.3/8", "", "").has_value());
  ASSERT_TRUE(info.AddSubnet("10.0.0.0/8", "", "").has_value());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(info.GetSubnetForIP("10.9.9.9"), "10.0.0.0/8");
}

using lease_files::HoursFromNow;
using lease_files::ScratchDir;
using lease_files::ServerBlock;

TEST(PoolStats, TallyPerKeyAfterEachRead) {
  ScratchDir dir;
  DHCPDInfo info(dir.Path("dhcpd.leases"));
  ASSERT_TRUE(info.AddSubnet("10.0.0.0/16", "10.0.0.1", "10.0.255.254").has_value());
  // Two under 192.168.1.0/24, one current and one ended; an abandoned current one counts as used.
  dir.Write("dhcpd.leases", ServerBlock("192.168.1.10", HoursFromNow(24)) +
                                ServerBlock("192.168.1.11", HoursFromNow(-24)) +
                                ServerBlock("10.0.5.1", HoursFromNow(24)) +
                                ServerBlock("2001:db8::1", HoursFromNow(-1)) + "lease  {\n}\n");
  ASSERT_TRUE(info.Read().has_value());
  // The test keeps this reference across later Read calls, so each check sees the map as the
  // latest read left it.
  const auto& stats = info.GetPoolStats();
  EXPECT_EQ(stats.size(), 3u);
  EXPECT_EQ(stats.at("192.168.1.0/24"), (PoolStats{0.5, 1, 2}));
  EXPECT_EQ(stats.at("10.0.0.0/16"), (PoolStats{1.0, 0, 1}));
  EXPECT_EQ(stats.at("unknown"), (PoolStats{0.0, 2, 2}));

  dir.Write("dhcpd.leases", ServerBlock("192.168.1.10", HoursFromNow(24)) +
                                ServerBlock("192.168.1.11", HoursFromNow(-24)) +
                                ServerBlock("192.168.1.12", HoursFromNow(24), "  abandoned;\n"));
  // The third lease is current and abandoned, so it is used: total 3, available 1, and a ratio of
  // 2/3.
  ASSERT_TRUE(info.Read().has_value());
  EXPECT_EQ(stats.at("192.168.1.0/24").TotalAddresses, 3);
  EXPECT_EQ(stats.at("192.168.1.0/24").AvailableAddresses, 1);
  EXPECT_DOUBLE_EQ(stats.at("192.168.1.0/24").UsageRatio, 2.0 / 3.0);
  // Keys without records this time keep what the earlier read found.
  EXPECT_EQ(stats.at("10.0.0.0/16"), (PoolStats{1.0, 0, 1}));
  EXPECT_EQ(stats.at("unknown"), (PoolStats{0.0, 2, 2}));

  // An empty file changes nothing; a failed open changes nothing either.
  const auto before = stats;
  // An empty file gives no records, so no key is touched.
  dir.Write("dhcpd.leases", "");
  ASSERT_TRUE(info.Read().has_value());
  EXPECT_EQ(stats, before);
}

TEST(PoolStats, ManySubnetsAndNarrowOnesAgreeWithKeyLookup) {
  ScratchDir dir;
  DHCPDInfo info(dir.Path("dhcpd.leases"));
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(info.AddSubnet("10.0." + std::to_string(i) + ".0/24", "", "").has_value());
  }
  ASSERT_TRUE(info.AddSubnet("10.0.3.64/26", "", "").has_value());
  std::string file;
  std::map<std::string, std::int64_t> want;
  for (int i = 0; i < 300; ++i) {
    // Third octets run 0–69, so octets 64–69 fall outside every configured /24 and use the /24
    // fallback. Example: i = 69 gives 10.0.69.249.
    const std::string ip = "10.0." + std::to_string(i % 70) + "." + std::to_string((i * 37) % 256);
    file += ServerBlock(ip, HoursFromNow(1));
    ++want[info.GetSubnetForIP(ip)];
  }
  dir.Write("dhcpd.leases", file);
  ASSERT_TRUE(info.Read().has_value());
  // Equal sizes mean Read created no key that the lookups did not predict.
  ASSERT_EQ(info.GetPoolStats().size(), want.size());
  for (const auto& [key, total] : want) EXPECT_EQ(info.GetPoolStats().at(key).TotalAddresses, total) << key;
  EXPECT_TRUE(want.contains("10.0.3.64/26"));
  EXPECT_TRUE(want.contains("10.0.69.0/24"));
}

}  // namespace
}  // namespace collector
