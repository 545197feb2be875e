/*
 * Checks pools::ParseThresholds and pools::Judge against a fixed pool table built from fake
 * gathered samples. Thresholds are parsed from three strings: a warning percentage, a critical
 * percentage and a minimum count of free addresses. Judge turns the table into a status and a
 * one-line report: the worst pool, the counts of critical and warning pools, and, after ' | ', one
 * performance entry per pool. An unreadable lease file and a table with nothing counted both give
 * UNKNOWN.
 */
#include "pools/check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gathered.hpp"

using pools::Status;
using pools_test::FakePool;
using pools_test::FakeSample;
using pools_test::GatherOf;
using pools_test::SamplesOf;

namespace {

// Three pools: 95% used with 5 free, 85% with 15 free, 10% with 90 free; and one of size 0.
pools::PoolTable Sample(bool read_failed = false, bool with_pools = true) {
  std::vector<FakePool> list;
  if (with_pools) {
    list = {{.pool = "full", .size = 100, .states = {{"active", 95}}, .free = 5},
            {.pool = "busy", .shared_network = "net|x", .size = 100, .states = {{"active", 85}}, .free = 15},
            {.pool = "quiet", .size = 100, .states = {{"active", 10}}, .free = 90},
            {.pool = "empty", .size = 0, .free = 0}};
  }
  return pools::TableOf(
      GatherOf(SamplesOf(list, {{"dhcpd_leases_stats_filetime", {}, 100},
                                {"dhcpd_leases_stats_last_scrape_error", {}, read_failed ? 1.0 : 0}})),
      200);
}

// Fails the test on a parse error and hands back default thresholds so the case loop keeps
// running.
pools::Thresholds Parsed(std::string_view w, std::string_view c, std::string_view m) {
  auto t = pools::ParseThresholds(w, c, m);
  EXPECT_TRUE(t) << (t ? "" : t.error().message);
  return t ? *t : pools::Thresholds{};
}

}  // namespace

TEST(PoolsCheck, StatusAndLineForEachThreshold) {
  // An empty string leaves a threshold unset. Warning 80 flags full (95%) and busy (85%); a
  // critical of 95 makes full critical because 95 reaches it; a min-free of 10 catches full's 5
  // free but 5 does not; warning 0 flags all three sized pools, and the size-0 pool is never among
  // the pools counted.
  const struct {
    std::string_view warning, critical, min_free;
    Status status;
    std::string_view line_start;
  } cases[] = {
      {"", "", "", Status::kOk, "POOLS OK - full 95.0% used, 5 free; 3 pools | "},
      {"96", "99", "", Status::kOk, "POOLS OK - full 95.0% used, 5 free; 3 pools | "},
      {"80", "", "", Status::kWarning,
       "POOLS WARNING - full 95.0% used, 5 free (warning at 80%); 0 critical, 2 warning of 3 pools | "},
      {"80", "95", "", Status::kCritical,
       "POOLS CRITICAL - full 95.0% used, 5 free (critical at 95%); 1 critical, 1 warning of 3 pools | "},
      {"", "90%", "", Status::kCritical,
       "POOLS CRITICAL - full 95.0% used, 5 free (critical at 90%); 1 critical, 0 warning of 3 pools | "},
      {"", "", "10", Status::kCritical,
       "POOLS CRITICAL - full 95.0% used, 5 free (fewer than 10 free); 1 critical, 0 warning of 3 pools | "},
      {"", "", "5", Status::kOk, "POOLS OK - full 95.0% used, 5 free; 3 pools | "},
      {"99", "", "20", Status::kCritical,
       "POOLS CRITICAL - full 95.0% used, 5 free (fewer than 20 free); 2 critical, 0 warning of 3 pools | "},
      {"0", "100", "", Status::kWarning,
       "POOLS WARNING - full 95.0% used, 5 free (warning at 0%); 0 critical, 3 warning of 3 pools | "},
  };
  for (const auto& c : cases) {
    const pools::Thresholds t = Parsed(c.warning, c.critical, c.min_free);
    const pools::Verdict v = pools::Judge(Sample(), t);
    EXPECT_EQ(v.status, c.status) << c.warning << "/" << c.critical << "/" << c.min_free;
    EXPECT_THAT(v.line, testing::StartsWith(std::string(c.line_start))) << v.line;
  }
}

TEST(PoolsCheck, NamesTheWorstPoolAndKeepsThePipeOutOfTheText) {
  const pools::Verdict v = pools::Judge(Sample(), Parsed("80", "90", ""));
  // full is critical, busy only warns: the line names full. busy's shared network holds a '|'.
  EXPECT_THAT(v.line, testing::StartsWith("POOLS CRITICAL - full "));
  // Everything before the first ' | ' is the readable text, and it must not hold a pipe.
  const std::string text = v.line.substr(0, v.line.find(" | "));
  EXPECT_EQ(text.find('|'), std::string::npos);
  // Each entry is 'pool@shared network'=used%;warning;critical;0;100, with net|x's pipe turned
  // into '_'; an empty shared network adds no @, and the size-0 pool still gets an entry.
  EXPECT_THAT(v.line, testing::EndsWith(" | 'full'=95.0%;80;90;0;100 'busy@net_x'=85.0%;80;90;0;100 "
                                        "'quiet'=10.0%;80;90;0;100 'empty'=0.0%;80;90;0;100"));
  const pools::Verdict warn = pools::Judge(Sample(), Parsed("80", "", ""));
  EXPECT_EQ(warn.status, Status::kWarning);
}

TEST(PoolsCheck, UnknownWhenTheFileWasNotReadOrNothingIsCounted) {
  EXPECT_EQ(pools::Judge(Sample(true), Parsed("80", "90", "")).status, Status::kUnknown);
  EXPECT_EQ(pools::Judge(Sample(true), Parsed("80", "90", "")).line,
            "POOLS UNKNOWN - the lease file could not be read");
  // A gather with no samples at all, taken at time 0.
  EXPECT_EQ(pools::Judge(pools::TableOf(GatherOf({}), 0), Parsed("80", "", "")).status, Status::kUnknown);
  // The file was read, but there are no pool figures.
  const pools::Verdict none = pools::Judge(Sample(false, false), Parsed("80", "", ""));
  EXPECT_EQ(none.status, Status::kUnknown);
  EXPECT_EQ(none.line, "POOLS UNKNOWN - no pools are counted");
}

TEST(PoolsCheck, BadThresholdsSayWhatIsWrong) {
  // A percentage must parse fully, may end in %, and must lie from 0 to 100, so nan, a lone % and
  // the letter O in 9O fail; min-free must be a non-negative whole number.
  const struct {
    std::string_view warning, critical, min_free, error;
  } cases[] = {
      {"9O", "", "", "--pools.warning: \"9O\" is not a percentage from 0 to 100"},
      {"", "101", "", "--pools.critical: \"101\" is not a percentage from 0 to 100"},
      {"-1", "", "", "--pools.warning: \"-1\" is not a percentage from 0 to 100"},
      {"", "nan", "", "--pools.critical: \"nan\" is not a percentage from 0 to 100"},
      {"%", "", "", "--pools.warning: \"%\" is not a percentage from 0 to 100"},
      {"95", "90", "", "--pools.warning (95) must not be above --pools.critical (90)"},
      {"", "", "-3", "--pools.min-free: \"-3\" is not a whole number of addresses"},
      {"", "", "2.5", "--pools.min-free: \"2.5\" is not a whole number of addresses"},
      {"", "", "ten", "--pools.min-free: \"ten\" is not a whole number of addresses"},
  };
  for (const auto& c : cases) {
    const auto t = pools::ParseThresholds(c.warning, c.critical, c.min_free);
    ASSERT_FALSE(t) << c.error;
    EXPECT_EQ(t.error().message, c.error);
  }
  // A fractional warning, a critical with %, and a min-free of 0 are all accepted.
  const auto ok = pools::ParseThresholds("80.5", "90%", "0");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->warning, 80.5);
  EXPECT_EQ(ok->critical, 90);
  EXPECT_EQ(ok->min_free, 0);
}
