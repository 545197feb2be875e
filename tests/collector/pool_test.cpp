// Pools: ranges and their errors, precedence and overlaps, and the per-pool figures of a scrape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collector/address_summary.hpp"
#include "collector/dhcpd_info.hpp"
#include "collector/pool_table.hpp"
#include "lease_files.hpp"

namespace collector {
namespace {

using lease_files::ScratchDir;

// First octet in the top byte: V4(10, 0, 0, 10) is 0x0A00000A.
constexpr std::uint32_t V4(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

TEST(ParseAddressRange, FormsAndErrors) {
  struct Case {
    std::string_view text;
    AddressRange want;
    std::string_view error;  // empty when it reads
  };
  const Case cases[] = {
      {"10.0.0.10-10.0.0.200", {V4(10, 0, 0, 10), V4(10, 0, 0, 200)}, ""},
      {" 10.0.0.10 - 10.0.0.10 ", {V4(10, 0, 0, 10), V4(10, 0, 0, 10)}, ""},
      {"10.0.1.0/25", {V4(10, 0, 1, 0), V4(10, 0, 1, 127)}, ""},
      {"0.0.0.0/0", {0, UINT32_MAX}, ""},
      {"10.0.0.7/32", {V4(10, 0, 0, 7), V4(10, 0, 0, 7)}, ""},
      {"10.0.0.200-10.0.0.10", {}, "range \"10.0.0.200-10.0.0.10\": first address after last"},
      {"10.0.0.300-10.0.0.310", {}, "range \"10.0.0.300-10.0.0.310\": bad address"},
      {"10.0.0.1", {}, "range \"10.0.0.1\": bad address"},
      {"10.0.0.1-", {}, "range \"10.0.0.1-\": bad address"},
      {"", {}, "range \"\": bad address"},
      {"10.0.1.0/33", {}, "range \"10.0.1.0/33\": bad CIDR block"},
      {"10.0.1.0/", {}, "range \"10.0.1.0/\": bad CIDR block"},
      {"10.0.1.0/2x", {}, "range \"10.0.1.0/2x\": bad CIDR block"},
      {"10.0.1.5/24", {}, "range \"10.0.1.5/24\": bits set past the prefix"},
      {"2001:db8::1-2001:db8::ff", {}, "range \"2001:db8::1-2001:db8::ff\": not an IPv4 range"},
      {"2001:db8::/64", {}, "range \"2001:db8::/64\": not an IPv4 range"},
  };
  for (const Case& c : cases) {
    const auto got = ParseAddressRange(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      // Error texts are compared in full, quoting included.
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

TEST(CheckPool, FillsTheSharedNetworkAndNamesWhatIsWrong) {
  struct Case {
    PoolDefinition in;
    std::string shared_network;
    std::string error;
  };
  // The shared network falls back from the one given, to the subnet text, to the pool name. Errors
  // start with the pool's quoted name; the seventh field set to true asks for temporary addresses,
  // which an IPv4 pool refuses.
  const Case cases[] = {
      {{"office", "campus", "10.0.0.0/24", {"10.0.0.10-10.0.0.20"}, PoolSource::kConfig}, "campus", ""},
      {{"office", "", "10.0.0.0/24", {"10.0.0.10-10.0.0.20"}, PoolSource::kConfig}, "10.0.0.0/24", ""},
      {{"office", "", "", {"10.0.0.10-10.0.0.20"}, PoolSource::kConfig}, "office", ""},
      {{"", "", "", {"10.0.0.10-10.0.0.20"}, PoolSource::kConfig}, "", "a pool needs a name"},
      {{"office", "", "", {}, PoolSource::kConfig}, "", "pool \"office\": no ranges"},
      {{"office", "", "10.0.0.0/33", {"10.0.0.1-10.0.0.2"}, PoolSource::kConfig},
       "",
       "pool \"office\": subnet \"10.0.0.0/33\": bad CIDR block"},
      {{"office", "", "", {"10.0.0.1-10.0.0.2", "10.0.0.9-10.0.0.3"}, PoolSource::kConfig},
       "",
       "pool \"office\": range \"10.0.0.9-10.0.0.3\": first address after last"},
      {{"office", "", "", {"10.0.0.1-10.0.0.2"}, PoolSource::kConfig, {}, true},
       "",
       "pool \"office\": temporary addresses are IPv6"},
  };
  for (const Case& c : cases) {
    const auto got = CheckPool(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      ASSERT_EQ(got->size(), 1u);
      const Pool& p = got->front();
      EXPECT_EQ(p.shared_network, c.shared_network);
      EXPECT_EQ(p.range_texts, c.in.ranges);
      EXPECT_EQ(p.ranges.size(), c.in.ranges.size());
      EXPECT_EQ(p.type, PoolType::kV4);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

// A pool with no shared network or subnet; the check must pass.
Pool MakePool(std::string name, std::vector<std::string> ranges, PoolSource source = PoolSource::kConfig) {
  auto p = CheckPool({std::move(name), "", "", std::move(ranges), source});
  EXPECT_TRUE(p.has_value());
  return std::move(p->front());
}

TEST(PoolTable, EarlierPoolsTakeSharedAddressesAndOverlapsAreReportedOnce) {
  std::vector<Pool> pools;
  pools.push_back(MakePool("a", {"10.0.0.10-10.0.0.19", "10.0.0.40-10.0.0.49"}));
  // Meets both of a's ranges and its own second range: 20..39 and 50..60 are left for it.
  pools.push_back(
      MakePool("b", {"10.0.0.15-10.0.0.45", "10.0.0.50-10.0.0.60", "10.0.0.55-10.0.0.56"}, PoolSource::kOption));
  pools.push_back(MakePool("c", {"10.0.0.0/24"}, PoolSource::kDhcpdConf));
  pools.push_back(MakePool("a", {"10.1.0.0/24"}, PoolSource::kDhcpdConf));  // a name already taken
  pools.push_back(MakePool("d", {"10.0.1.0-10.0.1.9"}));                    // apart from the rest
  // Pools keep the order given; an earlier pool keeps any address it shares with a later one.
  const PoolTable t(std::move(pools));

  // The second "a" is dropped, so only four pools remain and "d" moves to index 3.
  ASSERT_EQ(t.pools().size(), 4u);
  EXPECT_EQ(t.pools()[3].name, "d");
  // a: 10+10 = 20. b: 15-45 less a's 15-19 and 40-45 leaves 20-39 (20), plus 50-60 (11); its 55-56
  // adds nothing. c: 256 less a's 20 and b's 31.
  EXPECT_EQ(t.size(0), 20);
  EXPECT_EQ(t.size(1), 20 + 11);
  EXPECT_EQ(t.size(2), 256 - 20 - 31);
  EXPECT_EQ(t.size(3), 10);
  // Each pair appears once, here with the lowest run they share: a and c also share 40-49 and b
  // and c 50-60, but those runs are not listed. A pool's ranges overlapping each other show as a
  // pair with itself.
  const std::vector<PoolOverlap> want_overlaps = {
      {"a", "b", "10.0.0.15-10.0.0.19"},
      {"b", "b", "10.0.0.55-10.0.0.56"},
      {"a", "c", "10.0.0.10-10.0.0.19"},
      {"b", "c", "10.0.0.20-10.0.0.39"},
  };
  EXPECT_EQ(t.overlaps(), want_overlaps);
  ASSERT_EQ(t.left_out().size(), 1u);
  // The text gives the dropped pool, its source, and the source of the pool already holding the
  // name.
  EXPECT_EQ(t.left_out()[0].text(), "pool \"a\" (dhcpd_conf) left out: the name is taken by a pool from config");

  // The segments cover each address once, in order, and add up to the sizes.
  std::vector<std::int64_t> sizes(t.pools().size());
  std::uint64_t next = 0;
  for (const PoolTable::Segment& s : t.segments()) {
    EXPECT_GE(s.first, next);
    EXPECT_LE(s.first, s.last);
    next = std::uint64_t{s.last} + 1;
    sizes[s.pool] += std::int64_t{s.last} - s.first + 1;
  }
  for (std::size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], t.size(i)) << i;
}

// /0 holds 2^32 addresses, past 32 bits; the second range lies inside the first, so it adds
// nothing and is reported as one overlap of the pool with itself.
TEST(PoolTable, WholeAddressSpace) {
  std::vector<Pool> pools;
  pools.push_back(MakePool("all", {"0.0.0.0/0", "255.255.255.255-255.255.255.255"}));
  const PoolTable t(std::move(pools));
  EXPECT_EQ(t.size(0), std::int64_t{1} << 32);
  ASSERT_EQ(t.overlaps().size(), 1u);
  EXPECT_EQ(t.overlaps()[0].addresses, "255.255.255.255-255.255.255.255");
}

TEST(SummarizeAddresses, PoolFiguresUntouchedAndOutside) {
  // 10.0.0.10-19 office (with a failover peer's backup share), 10.0.0.20-29 lab, 10.0.0.15-24
  // guest (all of it taken by the two before), 10.0.1.0/30 empty.
  std::vector<Pool> pools;
  pools.push_back(MakePool("office", {"10.0.0.10-10.0.0.19"}));
  pools.push_back(MakePool("lab", {"10.0.0.20-10.0.0.29"}));
  pools.push_back(MakePool("guest", {"10.0.0.15-10.0.0.24"}));
  pools.push_back(MakePool("empty", {"10.0.1.0/30"}));
  const Instant now = Instant::FromUnix(1736028000);
  // now is 2025/01/04 22:00:00 UTC; these ends lie a day after and a day before.
  const std::string future = "  ends 6 2025/01/05 22:00:00;\n", past = "  ends 6 2025/01/03 22:00:00;\n";
  std::string file;
  const auto block = [&](std::string ip, std::string_view state, const std::string& ends) {
    file += "lease " + ip + " {\n" + ends + "  binding state " + std::string(state) + ";\n}\n";
  };
  block("10.0.0.10", "active", future);
  block("10.0.0.11", "active", past);  // expired by now
  block("10.0.0.12", "backup", past);
  block("10.0.0.13", "backup", past);
  block("10.0.0.14", "bootp", future);
  block("10.0.0.15", "reserved", future);
  block("10.0.0.16", "abandoned", future);
  block("10.0.0.16", "free", past);  // the last block counts
  block("10.0.0.20", "released", past);
  block("10.0.0.9", "active", future);  // outside every pool
  block("192.168.0.1", "free", past);
  ScratchDir dir;
  DHCPDInfo info(dir.Write("dhcpd.leases", file));
  info.SetPools(PoolTable(std::move(pools)));
  ASSERT_TRUE(info.Read().has_value());
  const AddressSummary s = info.SummarizeAddresses(now);

  ASSERT_EQ(s.pools.size(), 4u);
  ASSERT_EQ(s.pool_table->pools().size(), 4u);
  const PoolUsage& office = s.pools[0];
  // Office trace: .10 active, .11 expired, .12 and .13 backup, .14 bootp, .15 reserved, .16 free,
  // leaving 3 of 10 untouched. used = active+bootp+reserved = 3; free = free+expired+untouched =
  // 5; ratio 3/10.
  EXPECT_EQ(office.size, 10);
  EXPECT_EQ(office.by_state[AddressState::kActive], 1);
  EXPECT_EQ(office.by_state[AddressState::kExpired], 1);
  EXPECT_EQ(office.by_state[AddressState::kBackup], 2);
  EXPECT_EQ(office.by_state[AddressState::kFree], 1);
  EXPECT_EQ(office.untouched, 3);
  EXPECT_EQ(office.used(), 3);  // active, bootp, reserved
  EXPECT_EQ(office.backup(), 2);
  EXPECT_EQ(office.free(), 5);
  EXPECT_DOUBLE_EQ(office.used_ratio(), 0.3);
  const PoolUsage& lab = s.pools[1];
  EXPECT_EQ(lab.by_state[AddressState::kReleased], 1);
  // Lab's released address counts toward free: 1 released + 9 untouched = 10.
  EXPECT_EQ(lab.untouched, 9);
  EXPECT_EQ(lab.free(), 10);
  // Guest lost every address to office and lab; a zero-size pool gives a ratio of 0.0.
  EXPECT_EQ(s.pools[2].size, 0);
  EXPECT_EQ(s.pools[2].used_ratio(), 0.0);
  EXPECT_EQ(s.pools[3].untouched, 4);
  for (const PoolUsage& u : s.pools) EXPECT_EQ(u.by_state.Total() + u.untouched, u.size);

  StateCounts outside;
  outside[AddressState::kActive] = 1;
  outside[AddressState::kFree] = 1;
  EXPECT_EQ(s.outside_pools, outside);
  // Eleven blocks but ten addresses, since .16 appears twice.
  EXPECT_EQ(s.addresses.Total(), 10);

  // Without pools: nothing outside, no pool figures, the same addresses.
  info.SetPools(PoolTable());
  const AddressSummary bare = info.SummarizeAddresses(now);
  EXPECT_TRUE(bare.pools.empty());
  EXPECT_EQ(bare.outside_pools, StateCounts{});
  EXPECT_EQ(bare.addresses, s.addresses);
}

}  // namespace
}  // namespace collector
