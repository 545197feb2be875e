// IPv6 pools: address and delegated-prefix ranges and their errors, sizes beyond 2^53, precedence
// and overlaps, lookups at the edges of the segments, and the per-pool figures of DHCPv6 bindings.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collector/dhcpd_info.hpp"
#include "collector/pool_table.hpp"
#include "collector/v6_pool_summary.hpp"
#include "lease_files.hpp"

using namespace std::literals;

namespace collector {
namespace {

using testing::ScratchDir;

V6Number V6(const char* text) {
  std::array<std::uint8_t, 16> bytes{};
  EXPECT_EQ(::inet_pton(AF_INET6, text, bytes.data()), 1) << text;
  return V6NumberOf(bytes);
}

constexpr V6Number kAllOnes = ~V6Number{0};

TEST(ParseV6Range, FormsAndErrors) {
  struct Case {
    std::string_view text;
    const char* first;
    const char* last;
    std::string_view error;  // empty when it reads
  };
  const Case cases[] = {
      {"2001:db8::100-2001:db8::1ff", "2001:db8::100", "2001:db8::1ff", ""},
      {" 2001:db8::1 - 2001:db8::1 ", "2001:db8::1", "2001:db8::1", ""},
      {"2001:db8:0:1::/64", "2001:db8:0:1::", "2001:db8:0:1:ffff:ffff:ffff:ffff", ""},
      {"2001:db8::7/128", "2001:db8::7", "2001:db8::7", ""},
      {"::/0", "::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", ""},
      {"::ffff:10.0.0.1-::ffff:10.0.0.9", "::ffff:10.0.0.1", "::ffff:10.0.0.9", ""},
      {"2001:db8::1ff-2001:db8::100", nullptr, nullptr, "range \"2001:db8::1ff-2001:db8::100\": first address after last"},
      {"2001:db8::g-2001:db8::1", nullptr, nullptr, "range \"2001:db8::g-2001:db8::1\": bad address"},
      {"2001:db8::1", nullptr, nullptr, "range \"2001:db8::1\": bad address"},
      {"2001:db8::1-10.0.0.1", nullptr, nullptr, "range \"2001:db8::1-10.0.0.1\": bad address"},
      {"fe80::1%eth0-fe80::2", nullptr, nullptr, "range \"fe80::1%eth0-fe80::2\": bad address"},
      {"2001:db8::/129", nullptr, nullptr, "range \"2001:db8::/129\": bad CIDR block"},
      {"2001:db8::/", nullptr, nullptr, "range \"2001:db8::/\": bad CIDR block"},
      {"2001:db8::1/64", nullptr, nullptr, "range \"2001:db8::1/64\": bits set past the prefix"},
      {"10.0.0.1-10.0.0.9", nullptr, nullptr, "range \"10.0.0.1-10.0.0.9\": not an IPv6 range"},
  };
  for (const Case& c : cases) {
    const auto got = ParseV6Range(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().text();
      EXPECT_EQ(*got, (V6Range{V6(c.first), V6(c.last)})) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

TEST(ParsePrefixRange, FormsCountsAndErrors) {
  struct Case {
    std::string_view text;
    const char* first;
    const char* last;
    int length;
    double count;
    std::string_view error;  // empty when it reads
  };
  const Case cases[] = {
      {"2001:db8:8000::/40 /56", "2001:db8:8000::", "2001:db8:80ff:ff00::", 56, 65536, ""},
      // prefix6 LOW HIGH /LEN: both ends count.
      {"2001:db8:6100::-2001:db8:6100:f00:: /56", "2001:db8:6100::", "2001:db8:6100:f00::", 56, 16, ""},
      {" 2001:db8:6100:: - 2001:db8:6100:f00::\t/56 ", "2001:db8:6100::", "2001:db8:6100:f00::", 56, 16, ""},
      // Ends inside a prefix stand for the prefix that holds them.
      {"2001:db8:6100:0:1::-2001:db8:6100:f00:ff:: /56", "2001:db8:6100::", "2001:db8:6100:f00::", 56, 16, ""},
      {"2001:db8::/64 /64", "2001:db8::", "2001:db8::", 64, 1, ""},
      {"2001:db8::/64 /128", "2001:db8::", "2001:db8::ffff:ffff:ffff:ffff", 128, 0x1p64, ""},
      {"::/0 /128", "::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 128, 0x1p128, ""},
      {"2001:db8:8000::/40", nullptr, nullptr, 0, 0, "prefix range \"2001:db8:8000::/40\": no delegated length"},
      {"2001:db8:8000::/40/56", nullptr, nullptr, 0, 0, "prefix range \"2001:db8:8000::/40/56\": no delegated length"},
      {"/56", nullptr, nullptr, 0, 0, "prefix range \"/56\": no delegated length"},
      {"2001:db8:8000::/40 /0", nullptr, nullptr, 0, 0, "prefix range \"2001:db8:8000::/40 /0\": bad delegated length"},
      {"2001:db8:8000::/40 /129", nullptr, nullptr, 0, 0, "prefix range \"2001:db8:8000::/40 /129\": bad delegated length"},
      {"2001:db8:8000::/40 /5x", nullptr, nullptr, 0, 0, "prefix range \"2001:db8:8000::/40 /5x\": bad delegated length"},
      {"2001:db8:8000::/40 /32", nullptr, nullptr, 0, 0,
       "prefix range \"2001:db8:8000::/40 /32\": delegated length shorter than the block"},
      {"2001:db8:8000::/40x /56", nullptr, nullptr, 0, 0, "prefix range \"2001:db8:8000::/40x /56\": bad CIDR block"},
      {"2001:db8:8001::/40 /56", nullptr, nullptr, 0, 0,
       "prefix range \"2001:db8:8001::/40 /56\": bits set past the prefix"},
      {"2001:db8:f00::-2001:db8:100:: /56", nullptr, nullptr, 0, 0,
       "prefix range \"2001:db8:f00::-2001:db8:100:: /56\": first address after last"},
      {"10.0.0.0/8 /16", nullptr, nullptr, 0, 0, "prefix range \"10.0.0.0/8 /16\": not an IPv6 range"},
  };
  for (const Case& c : cases) {
    const auto got = ParsePrefixRange(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().text();
      EXPECT_EQ(*got, (PrefixRange{V6(c.first), V6(c.last), static_cast<std::uint8_t>(c.length)})) << c.text;
      EXPECT_EQ(got->count(), c.count) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

TEST(CheckPool, IPv6RangesAndPrefixes) {
  struct Case {
    PoolDefinition in;
    std::size_t v6_ranges;
    std::size_t prefixes;
    std::string error;
  };
  const Case cases[] = {
      {{"lan6", "", "2001:db8::/64", {"2001:db8::100-2001:db8::1ff", "2001:db8:0:1::/64"}}, 2, 0, ""},
      {{"pd", "", "", {}, PoolSource::kConfig, {"2001:db8:8000::/40 /56"}}, 0, 1, ""},
      {{"both", "", "", {"2001:db8::100-2001:db8::1ff"}, PoolSource::kDhcpdConf, {"2001:db8:8000::/40 /56"}}, 1, 1, ""},
      {{"mix", "", "", {"10.0.0.1-10.0.0.2", "2001:db8::1-2001:db8::2"}}, 0, 0,
       "pool \"mix\": IPv4 and IPv6 ranges in one pool"},
      {{"mix", "", "", {"10.0.0.1-10.0.0.2"}, PoolSource::kConfig, {"2001:db8:8000::/40 /56"}}, 0, 0,
       "pool \"mix\": IPv4 and IPv6 ranges in one pool"},
      {{"lan6", "", "", {"2001:db8::1ff-2001:db8::100"}}, 0, 0,
       "pool \"lan6\": range \"2001:db8::1ff-2001:db8::100\": first address after last"},
      {{"pd", "", "", {}, PoolSource::kConfig, {"2001:db8:8000::/40"}}, 0, 0,
       "pool \"pd\": prefix range \"2001:db8:8000::/40\": no delegated length"},
      {{"lan6", "", "2001:db8::/129", {"2001:db8::1-2001:db8::2"}}, 0, 0,
       "pool \"lan6\": subnet \"2001:db8::/129\": bad CIDR block"},
  };
  for (const Case& c : cases) {
    const auto got = CheckPool(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_TRUE(got->ranges.empty()) << c.in.name;
      EXPECT_EQ(got->v6_ranges.size(), c.v6_ranges) << c.in.name;
      EXPECT_EQ(got->prefixes.size(), c.prefixes) << c.in.name;
      EXPECT_EQ(got->range_texts, c.in.ranges);
      EXPECT_EQ(got->prefix_texts, c.in.prefixes);
    } else {
      ASSERT_FALSE(got.has_value()) << c.in.name;
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

Pool MakePool(std::string name, std::vector<std::string> ranges, std::vector<std::string> prefixes = {}) {
  auto p = CheckPool({std::move(name), "", "", std::move(ranges), PoolSource::kConfig, std::move(prefixes)});
  EXPECT_TRUE(p.has_value()) << p.error().text();
  return std::move(*p);
}

// a and b share 2001:db8::180-1ff; p1 and p2 share sixteen /56s; p3 delegates /64s from p1's block,
// which is no overlap: a binding is one length or the other.
std::vector<Pool> LabPools() {
  std::vector<Pool> pools;
  pools.push_back(MakePool("a", {"2001:db8::100-2001:db8::1ff"}));
  pools.push_back(MakePool("temp", {"2001:db8:0:1::/64"}));
  pools.push_back(MakePool("b", {"2001:db8::180-2001:db8::27f"}));
  pools.push_back(MakePool("p1", {}, {"2001:db8:8000::/40 /56"}));
  pools.push_back(MakePool("p2", {}, {"2001:db8:80ff:f000::-2001:db8:8100:ff00:: /56"}));
  pools.push_back(MakePool("p3", {}, {"2001:db8:8000::/40 /64"}));
  return pools;
}

TEST(PoolTable, IPv6SizesPrecedenceAndOverlaps) {
  std::vector<Pool> pools = LabPools();
  pools.push_back(MakePool("all", {"::/0"}));
  const PoolTable t(std::move(pools));
  ASSERT_EQ(t.pools().size(), 7u);
  struct Want {
    double v6_size;
    double prefixes;
  };
  const Want want[] = {{256, 0}, {0x1p64, 0}, {128, 0}, {0, 65536}, {0, 256}, {0, 0x1p24}, {0x1p128, 0}};
  for (std::size_t i = 0; i < t.pools().size(); ++i) {
    EXPECT_EQ(t.v6_size(i), want[i].v6_size) << t.pools()[i].name;
    EXPECT_EQ(t.prefix_count(i), want[i].prefixes) << t.pools()[i].name;
    EXPECT_EQ(t.size(i), 0) << t.pools()[i].name;
  }
  const std::vector<PoolOverlap> want_overlaps = {
      {"a", "b", "2001:db8::180-2001:db8::1ff"},
      {"p1", "p2", "2001:db8:80ff:f000::/56-2001:db8:80ff:ff00::/56"},
      {"a", "all", "2001:db8::100-2001:db8::1ff"},
      {"b", "all", "2001:db8::200-2001:db8::27f"},
      {"temp", "all", "2001:db8:0:1::-2001:db8:0:1:ffff:ffff:ffff:ffff"},
  };
  EXPECT_EQ(t.overlaps(), want_overlaps);
  EXPECT_TRUE(t.segments().empty());

  // The segments cover each address (each prefix of a length) once, in order.
  V6Number next = 0;
  bool wrapped = false;
  for (const PoolTable::V6Segment& s : t.v6_segments()) {
    EXPECT_FALSE(wrapped);
    EXPECT_EQ(s.first, next);  // "all" leaves no gap
    EXPECT_LE(s.first, s.last);
    wrapped = s.last == kAllOnes;
    next = s.last + 1;
  }
  EXPECT_TRUE(wrapped);
  for (std::size_t i = 1; i < t.prefix_segments().size(); ++i) {
    const PoolTable::PrefixSegment& before = t.prefix_segments()[i - 1];
    const PoolTable::PrefixSegment& s = t.prefix_segments()[i];
    EXPECT_TRUE(before.length < s.length || (before.length == s.length && before.last < s.first)) << i;
  }
}

TEST(PoolTable, IPv6LookupsAtSegmentEdges) {
  const PoolTable t(LabPools());
  const auto name = [&](std::uint32_t pool) { return pool == PoolTable::kNoPool ? "-"s : t.pools()[pool].name; };
  struct AddressCase {
    const char* address;
    std::string pool;
  };
  const AddressCase addresses[] = {
      {"::", "-"},
      {"2001:db8::ff", "-"},
      {"2001:db8::100", "a"},
      {"2001:db8::1ff", "a"},  // also in b's range: a came first
      {"2001:db8::200", "b"},
      {"2001:db8::27f", "b"},
      {"2001:db8::280", "-"},
      {"2001:db8::ffff:ffff:ffff:ffff", "-"},
      {"2001:db8:0:1::", "temp"},
      {"2001:db8:0:1:ffff:ffff:ffff:ffff", "temp"},
      {"2001:db8:0:2::", "-"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "-"},
  };
  for (const AddressCase& c : addresses) EXPECT_EQ(name(t.V6PoolOf(V6(c.address))), c.pool) << c.address;
  EXPECT_EQ(t.V6PoolOf(V6("2001:db8:8000::")), PoolTable::kNoPool) << "prefix ranges hold no addresses";

  struct PrefixCase {
    const char* address;
    int length;
    std::string pool;
  };
  const PrefixCase prefixes[] = {
      {"2001:db8:7fff:ff00::", 56, "-"},
      {"2001:db8:8000::", 56, "p1"},
      {"2001:db8:8000::", 64, "p3"},
      {"2001:db8:8000::", 48, "-"},
      {"2001:db8:8000::", 0, "-"},
      {"2001:db8:80ff:ef00::", 56, "p1"},
      {"2001:db8:80ff:f000::", 56, "p1"},  // also in p2's range
      {"2001:db8:80ff:ff00::", 56, "p1"},
      {"2001:db8:8100::", 56, "p2"},
      {"2001:db8:8100:ff00::", 56, "p2"},
      {"2001:db8:8101::", 56, "-"},
      {"2001:db8:80ff:ffff::", 64, "p3"},
      {"2001:db8:8100::", 64, "-"},
      {"2001:db8::100", 128, "-"},
  };
  for (const PrefixCase& c : prefixes) {
    EXPECT_EQ(name(t.PrefixPoolOf(V6(c.address), static_cast<std::uint8_t>(c.length))), c.pool)
        << c.address << "/" << c.length;
  }
  EXPECT_EQ(PoolTable().V6PoolOf(V6("2001:db8::100")), PoolTable::kNoPool);
  EXPECT_EQ(PoolTable().PrefixPoolOf(V6("2001:db8:8000::"), 56), PoolTable::kNoPool);
}

// 2025/01/04 22:00:00 UTC, and ends before and after it.
const Instant kNow = Instant::FromUnix(1736028000);

std::string Ia(std::string_view type, std::string_view key, std::string_view entries) {
  return "ia-"s.append(type).append(" \"").append(key).append("\" {\n  cltt 6 2025/01/04 20:00:00;\n").append(entries).append("}\n");
}
std::string Entry(std::string_view kind, std::string_view address, std::string_view state,
                  std::string_view ends = "6 2025/01/04 23:00:00") {
  return "  "s.append(kind).append(" ").append(address).append(" {\n    binding state ").append(state)
      .append(";\n    preferred-life 300;\n    max-life 600;\n    ends ").append(ends).append(";\n  }\n");
}

TEST(SummarizeV6Pools, AddressesAndPrefixesByState) {
  const std::string past = "6 2025/01/04 21:00:00";
  const std::string file =
      Ia("na", "\\001\\000\\000\\000client-1",
         Entry("iaaddr", "2001:db8::100", "active") + Entry("iaaddr", "2001:db8::1ff", "active", past)) +
      Ia("na", "\\002\\000\\000\\000client-2",
         Entry("iaaddr", "2001:db8::200", "active") + Entry("iaaddr", "2001:db8::300", "active")) +
      // The later entry of an address counts.
      Ia("na", "\\002\\000\\000\\000client-2", Entry("iaaddr", "2001:db8::200", "released")) +
      Ia("ta", "\\001\\000\\000\\000client-1", Entry("iaaddr", "2001:db8:0:1::abcd", "active")) +
      Ia("pd", "\\001\\000\\000\\000client-1",
         Entry("iaprefix", "2001:db8:8000::/56", "active") + Entry("iaprefix", "2001:db8:8100:ff00::/56", "abandoned", "never") +
             Entry("iaprefix", "2001:db8:8000::/64", "active") + Entry("iaprefix", "2001:db8:8000::/48", "active"));
  ScratchDir dir;
  DHCPDInfo info(dir.Write("dhcpd6.leases", file));
  ASSERT_TRUE(info.Read().has_value());
  ASSERT_EQ(info.GetBindings().bindings().size(), 9u);
  const PoolTable t(LabPools());
  const V6PoolSummary s = SummarizeV6Pools(&info.GetBindings(), t, kNow);
  ASSERT_EQ(s.addresses.size(), 6u);
  ASSERT_EQ(s.prefixes.size(), 6u);

  const V6PoolUsage& a = s.addresses[0];
  EXPECT_EQ(a.size, 256);
  EXPECT_EQ(a.by_state[AddressState::kActive], 1);
  EXPECT_EQ(a.by_state[AddressState::kExpired], 1);
  EXPECT_EQ(a.untouched(), 254);
  EXPECT_EQ(a.free(), 255);
  EXPECT_DOUBLE_EQ(a.used_ratio(), 1.0 / 256);
  const V6PoolUsage& temp = s.addresses[1];
  EXPECT_EQ(temp.by_state[AddressState::kActive], 1);
  EXPECT_EQ(temp.size, 0x1p64);
  EXPECT_EQ(temp.untouched(), 0x1p64);  // 2^64 - 1 as the nearest float
  const V6PoolUsage& b = s.addresses[2];
  EXPECT_EQ(b.by_state[AddressState::kReleased], 1);
  EXPECT_EQ(b.by_state.Total(), 1) << "2001:db8::300 lies in no pool";
  EXPECT_EQ(b.untouched(), 127);
  EXPECT_EQ(b.free(), 128);
  EXPECT_EQ(b.used_ratio(), 0);

  const V6PoolUsage& p1 = s.prefixes[3];
  EXPECT_EQ(p1.by_state[AddressState::kActive], 1);
  EXPECT_EQ(p1.by_state.Total(), 1) << "the /48 is no prefix p1 delegates";
  EXPECT_EQ(p1.untouched(), 65535);
  const V6PoolUsage& p2 = s.prefixes[4];
  EXPECT_EQ(p2.by_state[AddressState::kAbandoned], 1);
  EXPECT_EQ(p2.untouched(), 255);
  const V6PoolUsage& p3 = s.prefixes[5];
  EXPECT_EQ(p3.by_state[AddressState::kActive], 1);
  EXPECT_EQ(p3.untouched(), 0x1p24 - 1);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(s.prefixes[i], V6PoolUsage{}) << i;
  for (std::size_t i = 3; i < 6; ++i) EXPECT_EQ(s.addresses[i], V6PoolUsage{}) << i;

  // Without a DHCPv6 file every pool is untouched.
  const V6PoolSummary none = SummarizeV6Pools(nullptr, t, kNow);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(none.addresses[i].by_state, StateCounts{});
    EXPECT_EQ(none.addresses[i].untouched(), t.v6_size(i));
    EXPECT_EQ(none.prefixes[i].untouched(), t.prefix_count(i));
  }
}

TEST(SummarizeV6Pools, AnAddressHeldAsNaAndTaCountsOnceAsItsNaBindingSays) {
  // 2001:db8::100 both ways, the ia-ta entry first or last; 2001:db8::101 only temporary.
  for (const bool ta_first : {true, false}) {
    SCOPED_TRACE(ta_first ? "ia-ta first" : "ia-na first");
    const std::string na = Ia("na", "\\001\\000\\000\\000client-1", Entry("iaaddr", "2001:db8::100", "active"));
    const std::string ta = Ia("ta", "\\002\\000\\000\\000client-2",
                              Entry("iaaddr", "2001:db8::100", "released") + Entry("iaaddr", "2001:db8::101", "active"));
    ScratchDir dir;
    DHCPDInfo info(dir.Write("dhcpd6.leases", ta_first ? ta + na : na + ta));
    ASSERT_TRUE(info.Read().has_value());
    ASSERT_EQ(info.GetBindings().bindings().size(), 3u);
    const V6PoolSummary s = SummarizeV6Pools(&info.GetBindings(), PoolTable(LabPools()), kNow);
    StateCounts want;
    want[AddressState::kActive] = 2;
    EXPECT_EQ(s.addresses[0].by_state, want);
    EXPECT_EQ(s.addresses[0].untouched(), 254);
  }
}

}  // namespace
}  // namespace collector
