/*
 * Tests TableOf, which folds gathered dhcpd_leases samples into a PoolTable of per-pool rows plus
 * failover and lease-file facts, and CountText, which formats counts. A row is kept per pool name,
 * shared network and type together. Rows sort by used share, highest first, with ties broken by
 * name. Used counts active, bootp and reserved states. Free is taken as published where a pool
 * publishes it and otherwise follows from the states. "now" is passed to TableOf, so lease-file
 * age is fixed by the test.
 */
#include "pools/table.hpp"

#include <gtest/gtest.h>

#include "gathered.hpp"

using pools_test::FakePool;
using pools_test::FakeSample;
using pools_test::GatherOf;
using pools_test::SamplesOf;

TEST(PoolTable, RowsCarryThePublishedFiguresFullestFirst) {
  const FakePool lan{.pool = "lan",
                     .shared_network = "office",
                     .size = 100,
                     .states = {{"active", 40},
                                {"bootp", 2},
                                {"reserved", 3},
                                {"backup", 10},
                                {"abandoned", 1},
                                {"free", 20},
                                {"untouched", 24}},
                     .free = 30,
                     .peer_free = 12,
                     .failover_peer = "fo"};
  // 9 of 10 used, 0.9, the fullest, so it is row 0 even though it is given fourth.
  const FakePool full{.pool = "guests", .size = 10, .states = {{"active", 9}, {"untouched", 1}}, .free = 1};
  // Same used share as "zeta": ties go by name.
  const FakePool alpha{.pool = "alpha", .size = 4, .states = {{"active", 2}, {"untouched", 2}}, .free = 2};
  // alpha 2 of 4 and zeta 1 of 2 are both 0.5, so alpha comes before zeta by name.
  const FakePool zeta{.pool = "zeta", .size = 2, .states = {{"active", 1}, {"untouched", 1}}, .free = 1};
  const FakePool pd{
      .pool = "prefixes", .type = "pd", .size = 16, .states = {{"active", 4}, {"abandoned", 2}, {"untouched", 10}}};
  // Pools are given out of order, so the rows' order can come only from the sort.
  const auto table = pools::TableOf(GatherOf(SamplesOf({lan, zeta, pd, full, alpha})), 1000);

  ASSERT_EQ(table.rows.size(), 5u);
  EXPECT_EQ(table.rows[0].pool, "guests");
  EXPECT_EQ(table.rows[1].pool, "alpha");
  EXPECT_EQ(table.rows[2].pool, "zeta");
  EXPECT_EQ(table.rows[3].pool, "lan");
  EXPECT_EQ(table.rows[4].pool, "prefixes");

  const pools::PoolRow& l = table.rows[3];
  EXPECT_EQ(l.shared_network, "office");
  EXPECT_EQ(l.type, "ipv4");
  EXPECT_EQ(l.subnet, "10.0.0.0/24");
  EXPECT_EQ(l.ranges, "10.0.0.10-10.0.0.20");
  EXPECT_EQ(l.failover_peer, "fo");
  EXPECT_EQ(l.size, 100);
  // 40 active + 2 bootp + 3 reserved = 45.
  EXPECT_EQ(l.used, 45);  // active, bootp and reserved
  // The state count "free" is 20, but the row keeps the published 30.
  EXPECT_EQ(l.free, 30);  // as published, not worked out again
  EXPECT_EQ(l.peer_free, 12);
  EXPECT_EQ(l.backup, 10);
  EXPECT_EQ(l.abandoned, 1);
  // 20 in state free + 1 abandoned = 21.
  EXPECT_EQ(l.touched, 21);  // free and abandoned: seen, but neither used nor backup
  EXPECT_DOUBLE_EQ(l.used_ratio, 0.45);
  // guests publishes no peer figure, so its peer_free is left unset rather than zero.
  EXPECT_FALSE(table.rows[0].peer_free);

  // A prefix pool publishes no free figure or ratio: both follow from its states.
  const pools::PoolRow& p = table.rows[4];
  EXPECT_EQ(p.type, "pd");
  EXPECT_EQ(p.size, 16);
  EXPECT_EQ(p.used, 4);
  // 16 - 4 used - 2 abandoned = 10, which is also its untouched count.
  EXPECT_EQ(p.free, 10);
  EXPECT_EQ(p.touched, 2);
  // 4 used of 16.
  EXPECT_DOUBLE_EQ(p.used_ratio, 0.25);
}

// Both pools are named "p". Keyed by shared network as well, they make two rows: b at 50% before a
// at 10%.
TEST(PoolTable, PoolsOfOneNameInTwoSharedNetworksStayApart) {
  const FakePool a{.pool = "p", .shared_network = "a", .size = 10, .states = {{"active", 1}}, .free = 9};
  const FakePool b{.pool = "p", .shared_network = "b", .size = 10, .states = {{"active", 5}}, .free = 5};
  const auto table = pools::TableOf(GatherOf(SamplesOf({a, b})), 0);
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[0].shared_network, "b");
  EXPECT_EQ(table.rows[0].used, 5);
  EXPECT_EQ(table.rows[1].shared_network, "a");
  EXPECT_EQ(table.rows[1].used, 1);
}

TEST(PoolTable, AnAddressPoolAndAPrefixPoolOfOneNameStayApart) {
  // dhcpd names a DHCPv6 subnet's pools after it: its addresses and its prefixes alike.
  const FakePool na{.pool = "2001:db8::/64", .type = "na", .size = 4096, .states = {{"active", 96}}, .free = 4000};
  // The pd pool is 128 of 256 used (0.5) and so sorts before na at 96 of 4096. With no published
  // free, its free is 256 - 128 = 128.
  const FakePool pd{.pool = "2001:db8::/64", .type = "pd", .size = 256, .states = {{"active", 128}}};
  const auto table = pools::TableOf(GatherOf(SamplesOf({na, pd})), 0);
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[0].type, "pd");
  EXPECT_EQ(table.rows[0].size, 256);
  EXPECT_EQ(table.rows[0].free, 128);
  EXPECT_EQ(table.rows[1].type, "na");
  EXPECT_EQ(table.rows[1].size, 4096);
  EXPECT_EQ(table.rows[1].free, 4000);
}

TEST(PoolTable, FailoverAndLeaseFileFacts) {
  const std::vector<FakeSample> samples{
      {"dhcpd_leases_failover_role", {{"peer", "fo"}, {"role", "secondary"}}},
      {"dhcpd_leases_failover_state", {{"peer", "fo"}, {"side", "my"}, {"state", "partner-down"}}},
      {"dhcpd_leases_failover_state", {{"peer", "fo"}, {"side", "partner"}, {"state", "communications-interrupted"}}},
      {"dhcpd_leases_stats_filetime", {}, 900},
      {"dhcpd_leases_stats_scrape_errors_total", {}, 2},
      {"dhcpd_leases_stats_last_scrape_error", {}, 1},
  };
  // The role sample and the two state samples all name peer "fo" and merge into one failover
  // entry. Its states are split by the side label, "my" and "partner".
  const auto table = pools::TableOf(GatherOf(samples), 1000);
  ASSERT_EQ(table.failover.size(), 1u);
  EXPECT_EQ(table.failover[0].peer, "fo");
  EXPECT_EQ(table.failover[0].role, "secondary");
  EXPECT_EQ(table.failover[0].my_state, "partner-down");
  EXPECT_EQ(table.failover[0].partner_state, "communications-interrupted");
  EXPECT_EQ(table.lease_file_time, 900);
  // now 1000 minus file time 900.
  EXPECT_EQ(table.LeaseFileAge(), 100);
  EXPECT_EQ(table.read_errors, 2);
  // A last_scrape_error value of 1 marks the last read failed. The error total, 2, is copied as
  // read_errors.
  EXPECT_TRUE(table.last_read_failed);
  EXPECT_TRUE(table.rows.empty());
}

TEST(PoolTable, NoFileTimeBeforeTheFirstRead) {
  // The zero instant, year 1, as the metric publishes it before any read.
  const auto table = pools::TableOf(GatherOf({{"dhcpd_leases_stats_filetime", {}, -62135596800.0}}), 1000);
  // This time is treated as no file time at all, so no age follows from it. No last-error sample
  // leaves the read not marked failed.
  EXPECT_FALSE(table.lease_file_time);
  EXPECT_FALSE(table.LeaseFileAge());
  EXPECT_FALSE(table.last_read_failed);
}

TEST(PoolTable, CountText) {
  EXPECT_EQ(pools::CountText(0), "0");
  EXPECT_EQ(pools::CountText(254), "254");
  // Whole counts this large still print as integers. 1.8446744073709552e19 switches to exponent
  // form with four significant digits.
  EXPECT_EQ(pools::CountText(4294967296.0), "4294967296");
  EXPECT_EQ(pools::CountText(1.8446744073709552e19), "1.845e+19");
}
