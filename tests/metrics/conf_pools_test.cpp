#include "metrics/conf_pools.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ip_address.hpp"
#include "dhcpconf/memory_source.hpp"
#include "dhcpconf/read.hpp"

namespace metrics {
namespace {

using collector::PoolType;

// Every form of range the reader takes: written high to low, a single address, dynamic-bootp beside
// plain ranges, a pool with a failover peer and permits at shared-network level, IPv6 ranges as two
// ends and as PREFIX/LEN, temporary ones, IPv4-mapped IPv6 ends, and delegated prefixes whose ends
// are not on a prefix boundary.
constexpr const char* kConf = R"(
failover peer "fo" { primary; mclt 3600; }
subnet 10.0.0.0 netmask 255.255.255.0 {
  range 10.0.0.100 10.0.0.10;
  range dynamic-bootp 10.0.0.200;
}
shared-network "campus" {
  failover peer "fo";
  subnet 10.1.0.0 netmask 255.255.0.0 { }
  pool { allow members of "voip"; range 10.1.2.0 10.1.2.255; }
}
subnet6 2001:db8::/48 {
  range6 2001:db8::1ff 2001:db8::100;
  range6 2001:db8:0:1::/64;
  range6 2001:db8:0:2::/120 temporary;
  range6 2001:db8:0:3:: temporary;
  prefix6 2001:db8:0:105:: 2001:db8:0:1ff:ffff:: /60;
}
subnet6 ::ffff:10.9.0.0/120 {
  range6 ::ffff:10.9.0.1 ::ffff:10.9.0.9;
}
)";

std::vector<dhcpconf::Pool> ReadPools() {
  dhcpconf::MemorySource files;
  files.Put("/etc/dhcp/dhcpd.conf", kConf);
  auto snapshot = dhcpconf::Read(files, "/etc/dhcp/dhcpd.conf");
  EXPECT_TRUE(snapshot.has_value()) << (snapshot ? "" : snapshot.error().message);
  return snapshot ? snapshot->pools : std::vector<dhcpconf::Pool>{};
}

// The pool the range texts give when parsed: what the store counted when the ranges went over as text.
collector::Pool ParsedFromText(const dhcpconf::Pool& p) {
  collector::PoolDefinition d;
  d.name = p.name;
  d.shared_network = p.shared_network;
  d.subnet = p.subnet;
  d.source = collector::PoolSource::kDhcpdConf;
  d.temporary = p.type == dhcpconf::PoolType::kTa;
  d.failover_peer = p.failover_peer;
  d.permits = p.permits;
  for (const dhcpconf::Range& r : p.ranges) {
    (r.kind == dhcpconf::RangeKind::kV6Prefix ? d.prefixes : d.ranges).push_back(dhcpconf::RangeText(r));
  }
  auto checked = collector::CheckPool(std::move(d));
  EXPECT_TRUE(checked.has_value()) << (checked ? "" : checked.error().message);
  EXPECT_EQ(checked ? checked->size() : 0, 1u) << p.name;
  return checked && checked->size() == 1 ? checked->front() : collector::Pool{};
}

TEST(ConfPools, RangesGoOverAsValuesEqualToTheirParsedText) {
  const std::vector<dhcpconf::Pool> read = ReadPools();
  const std::vector<collector::Pool> got = ConfPools(read);
  ASSERT_EQ(got.size(), read.size());
  std::vector<PoolType> types;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const collector::Pool want = ParsedFromText(read[i]);
    const collector::Pool& p = got[i];
    SCOPED_TRACE(p.name);
    EXPECT_EQ(p.name, want.name);
    EXPECT_EQ(p.shared_network, want.shared_network);
    EXPECT_EQ(p.subnet, want.subnet);
    EXPECT_EQ(p.range_texts, want.range_texts);
    EXPECT_EQ(p.ranges, want.ranges);
    EXPECT_TRUE(p.v6_ranges == want.v6_ranges);
    EXPECT_TRUE(p.prefixes == want.prefixes);
    EXPECT_EQ(p.source, want.source);
    EXPECT_EQ(p.type, want.type);
    EXPECT_EQ(p.failover_peer, want.failover_peer);
    EXPECT_EQ(p.permits, want.permits);
    types.push_back(p.type);
  }
  EXPECT_EQ(types, (std::vector<PoolType>{PoolType::kV4, PoolType::kV4, PoolType::kV4, PoolType::kNa, PoolType::kTa,
                                          PoolType::kPd, PoolType::kNa}));
}

TEST(ConfPools, ValuesAreTheAddressesWritten) {
  const std::vector<collector::Pool> got = ConfPools(ReadPools());
  ASSERT_EQ(got.size(), 7u);
  // Written high to low, counted low to high; the single address is a range of one.
  EXPECT_EQ(got[0].ranges, (std::vector<collector::AddressRange>{{0x0A00000A, 0x0A000064}}));
  EXPECT_EQ(got[0].range_texts, (std::vector<std::string>{"10.0.0.10-10.0.0.100"}));
  EXPECT_EQ(got[1].ranges, (std::vector<collector::AddressRange>{{0x0A0000C8, 0x0A0000C8}}));
  EXPECT_EQ(got[2].failover_peer, "fo");
  EXPECT_EQ(got[2].permits, (std::vector<std::string>{"allow members of \"voip\""}));
  const auto v6 = [](const char* text) { return collector::V6NumberOf(base::ParseIP(text)->bytes); };
  ASSERT_EQ(got[3].v6_ranges.size(), 2u);
  EXPECT_TRUE(got[3].v6_ranges[0] == (collector::V6Range{v6("2001:db8::100"), v6("2001:db8::1ff")}));
  EXPECT_TRUE(got[3].v6_ranges[1] ==
              (collector::V6Range{v6("2001:db8:0:1::"), v6("2001:db8:0:1:ffff:ffff:ffff:ffff")}));
  EXPECT_EQ(got[3].range_texts, (std::vector<std::string>{"2001:db8::100-2001:db8::1ff", "2001:db8:0:1::/64"}));
  ASSERT_EQ(got[5].prefixes.size(), 1u);
  // The ends are cut to the /60 prefixes that hold them.
  EXPECT_TRUE(got[5].prefixes[0] == (collector::PrefixRange{v6("2001:db8:0:100::"), v6("2001:db8:0:1f0::"), 60}));
  EXPECT_DOUBLE_EQ(got[5].prefixes[0].count(), 16.0);
  EXPECT_TRUE(got[6].v6_ranges[0] == (collector::V6Range{v6("::ffff:10.9.0.1"), v6("::ffff:10.9.0.9")}));
}

}  // namespace
}  // namespace metrics
