/*
 * Writes IPv4 lease files into a scratch directory and reads them through DHCPDInfo, checking the
 * parsed Lease fields and the valid, expired, active and total counts. Each test must get a
 * successful Read before it checks any getter. Classify, GetActiveLeases and Summarize must agree
 * for the same instant. A later Read replaces what an earlier one found, while a list already
 * returned keeps its leases.
 */
#include <gtest/gtest.h>

#include "base/ip_address.hpp"
#include "collector/dhcpd_info.hpp"
#include "lease_files.hpp"

namespace collector {
namespace {

using lease_files::HoursFromNow;
using lease_files::ScratchDir;
using lease_files::ServerBlock;

TEST(ParseLease, ServerBlockFillsEveryField) {
  ScratchDir dir;
  DHCPDInfo info(dir.Write("dhcpd.leases",
                           "lease 10.0.0.5 {\n"
                           "  starts 6 2025/01/04 21:00:00;\n"
                           "  ends 6 2025/01/04 22:00:00;\n"
                           "  tstp 6 2025/01/04 22:00:00;\n"
                           "  binding state active;\n"
                           "  next binding state free;\n"
                           "  rewind binding state free;\n"
                           "  hardware ethernet 00:11:22:33:44:55;\n"
                           "  uid \"\\001\\000\\021\";\n"
                           "  set vendor-class-identifier = \"MSFT 5.0\";\n"
                           "  client-hostname \"laptop\";\n"
                           "}\n"
                           "lease 10.0.0.6 {\n"
                           "  vendor-class-identifier \"PXEClient\";\n"
                           "  binding state free;\n"
                           "  client-hostname \"\";\n"
                           "}\n"));
  ASSERT_TRUE(info.Read().has_value());
  const LeaseList all = info.GetLeases();
  ASSERT_EQ(all.size(), 2u);
  const Lease& a = all[0];
  EXPECT_EQ(a.IP(), "10.0.0.5");
  EXPECT_EQ(a.StartTime(), Instant::FromUnix(1736024400));
  EXPECT_EQ(a.EndTime(), Instant::FromUnix(1736028000));
  EXPECT_EQ(a.BindingState(), "active");
  // The first lease has both the next and the rewind binding state lines and the second has
  // neither, so these two flags are expected to follow those lines.
  EXPECT_TRUE(a.IsNew());
  EXPECT_TRUE(a.IsRenewed());
  EXPECT_FALSE(a.Abandoned());
  EXPECT_EQ(a.HardwareAddress(), "00:11:22:33:44:55");
  EXPECT_EQ(a.Hostname(), "laptop");
  EXPECT_EQ(a.VendorClass(), "");  // the set form does not fill it
  const Lease& b = all[1];
  EXPECT_EQ(b.VendorClass(), "PXEClient");
  EXPECT_EQ(b.BindingState(), "free");
  EXPECT_FALSE(b.IsNew());
  EXPECT_FALSE(b.IsRenewed());
  EXPECT_EQ(b.Hostname(), "");
  // Without starts or ends lines, the instants stay unset rather than taking some default time.
  EXPECT_TRUE(b.StartTime().IsUnset());
  EXPECT_TRUE(b.EndTime().IsUnset());
}

// Counts against a fixed instant, 2025/01/04 22:00:00 UTC.
TEST(Classify, ValidExpiredActiveTotal) {
  const Instant now = Instant::FromUnix(1736028000);
  struct Case {
    std::string_view name;
    std::string_view body;
    LeaseCounts want;  // valid, expired, active, total
  };
  // An end equal to now, or a fraction after it, counts as valid. A missing or impossible end
  // counts as expired. An abandoned lease with a future or never end is active but not valid. Past
  // its end it is only expired.
  const Case cases[] = {
      {"future end", "ends 6 2025/01/05 00:00:00;", {1, 0, 1, 1}},
      {"past end", "ends 6 2025/01/04 21:59:59;", {0, 1, 0, 1}},
      {"end equal to now", "ends 6 2025/01/04 22:00:00;", {1, 0, 1, 1}},
      {"end a fraction after now", "ends 6 2025/01/04 22:00:00.000000001;", {1, 0, 1, 1}},
      {"no end", "binding state active;", {0, 1, 0, 1}},
      {"end on no real date", "ends 1 2025/02/30 00:00:00;", {0, 1, 0, 1}},
      {"abandoned, future end", "ends 6 2025/01/05 00:00:00;\nabandoned;", {0, 0, 1, 1}},
      {"binding state abandoned, future end", "ends 6 2025/01/05 00:00:00;\nbinding state abandoned;", {0, 0, 1, 1}},
      {"abandoned, past end", "ends 6 2025/01/04 00:00:00;\nabandoned;", {0, 1, 0, 1}},
      {"ends never", "ends never;", {1, 0, 1, 1}},
      {"ends never, abandoned", "ends never;\nbinding state abandoned;", {0, 0, 1, 1}},
      {"ends epoch in the future", "ends epoch 1736028001; # Sat Jan 04 22:00:01 2025", {1, 0, 1, 1}},
      {"ends epoch in the past", "ends epoch 1736027999;", {0, 1, 0, 1}},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    DHCPDInfo info(dir.Write("dhcpd.leases", "lease 10.0.0.1 {\n" + std::string(c.body) + "\n}\n"));
    ASSERT_TRUE(info.Read().has_value()) << c.name;
    EXPECT_EQ(info.Classify(now), c.want) << c.name;
    // The active list must hold exactly as many leases as the active count, and Summarize must
    // give the same counts and list.
    EXPECT_EQ(static_cast<std::int64_t>(info.GetActiveLeases(now).size()), c.want.active) << c.name;
    const LeaseSummary summary = info.Summarize(now);
    EXPECT_EQ(summary.counts, c.want) << c.name;
    EXPECT_EQ(static_cast<std::int64_t>(summary.active.size()), c.want.active) << c.name;
  }
}

TEST(Classify, InfiniteAndEpochLeasesCarryTheirInstants) {
  ScratchDir dir;
  DHCPDInfo info(dir.Write("dhcpd.leases",
                           "lease 10.0.0.1 {\n  starts epoch 1736024400;\n  ends never;\n}\n"
                           "lease 10.0.0.2 {\n  starts never;\n  ends epoch x;\n}\n"));
  ASSERT_TRUE(info.Read().has_value());
  const LeaseList all = info.GetLeases();
  EXPECT_EQ(all[0].StartTime(), Instant::FromUnix(1736024400));
  EXPECT_TRUE(all[0].EndTime().IsFarFuture());
  // "starts never" leaves the start unset, while "ends never" gives the far-future instant. An
  // epoch whose number does not read leaves the end unset, so the lease is expired.
  EXPECT_TRUE(all[1].StartTime().IsUnset());
  EXPECT_TRUE(all[1].EndTime().IsUnset());
  EXPECT_EQ(info.GetValidLeases(), 1);
  EXPECT_EQ(info.GetExpiredLeases(), 1);
}

TEST(Classify, DuplicateAddressesAreSeparateRecords) {
  ScratchDir dir;
  DHCPDInfo info(dir.Write("dhcpd.leases", ServerBlock("10.0.0.5", HoursFromNow(-2)) +
                                               ServerBlock("10.0.0.5", HoursFromNow(2)) +
                                               ServerBlock("10.0.0.5", HoursFromNow(3))));
  ASSERT_TRUE(info.Read().has_value());
  // Each block is its own record, so three blocks for one address count three in the total.
  EXPECT_EQ(info.GetTotalLeases(), 3);
  EXPECT_EQ(info.GetValidLeases(), 2);
  EXPECT_EQ(info.GetExpiredLeases(), 1);
  const LeaseList active = info.GetActiveLeases();
  ASSERT_EQ(active.size(), 2u);
  // Of the two active records, the second must have the later end.
  EXPECT_GT(active[1].EndTime(), active[0].EndTime());
}

// The record keeps its header address parsed; it reads exactly what the address parser reads, and
// the flags that share its words keep their values beside it.
TEST(ParseLease, HeaderAddressAsIPv4) {
  // These headers include out-of-range and zero-padded octets, a mapped IPv6 form, too few parts,
  // and trailing characters. Each lease's IPv4() must equal whatever base::ParseIPv4 returns for
  // its header.
  const std::string_view headers[] = {
      "10.0.0.5",    "0.0.0.0", "255.255.255.255", "10.0.0.256", "10.0.0.05", "::ffff:10.0.0.5",
      "2001:db8::1", "10.0.0",  "10.0.0.5.",       "1.2.3.4x",   "a"};
  std::string file;
  for (const std::string_view h : headers) {
    // Every block also has a fractional end, a rewind line and an abandoned line. The checks below
    // then show these fields keep their values even when the header does not read as IPv4.
    file += "lease " + std::string(h) +
            " {\n  ends 3 2025/01/01 00:00:00.999999999;\n  binding state active;\n"
            "  rewind binding state free;\n  abandoned;\n}\n";
  }
  ScratchDir dir;
  DHCPDInfo info(dir.Write("dhcpd.leases", file));
  ASSERT_TRUE(info.Read().has_value());
  const LeaseList all = info.GetLeases();
  ASSERT_EQ(all.size(), std::size(headers));
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].IPv4(), base::ParseIPv4(headers[i])) << headers[i];
    // All nine fractional digits must come through as nanoseconds.
    EXPECT_EQ(all[i].EndTime().Nanoseconds(), 999'999'999);
    EXPECT_TRUE(all[i].Abandoned() && all[i].IsNew() && all[i].IsRenewed());
  }
}

TEST(GetActiveLeases, ListOutlivesLaterReads) {
  ScratchDir dir;
  const std::string path =
      dir.Write("dhcpd.leases", ServerBlock("10.0.0.7", HoursFromNow(5), "  client-hostname \"old\";\n"));
  DHCPDInfo info(path);
  ASSERT_TRUE(info.Read().has_value());
  // held is taken before two more reads, the second of an empty file, and must still show the
  // first file's lease and hostname.
  const LeaseList held = info.GetActiveLeases();
  dir.Write("dhcpd.leases", ServerBlock("10.9.9.9", HoursFromNow(5), "  client-hostname \"new\";\n"));
  ASSERT_TRUE(info.Read().has_value());
  dir.Write("dhcpd.leases", "");
  ASSERT_TRUE(info.Read().has_value());
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].IP(), "10.0.0.7");
  EXPECT_EQ(held[0].Hostname(), "old");
  // An empty file reads without error and leaves no leases.
  EXPECT_EQ(info.GetTotalLeases(), 0);
  EXPECT_TRUE(info.GetActiveLeases().empty());
}

}  // namespace
}  // namespace collector
