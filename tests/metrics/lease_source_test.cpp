/*
 * Checks the helpers that feed the lease source. The generated test lease file is written to disk
 * and read back through DHCPDInfo, which must find one current lease and one ended, abandoned
 * lease, with the times written in the local zone. The subnet option is split by ParseSubnets into
 * items that carry their fault. AddSubnets then adds each item to the DHCPDInfo subnet table, logs
 * exactly one line per item and returns only the pools that pass. LogCapture redirects the
 * process-wide logger so that those lines can be compared.
 */
#include "metrics/lease_source.hpp"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "collector/dhcpd_info.hpp"
#include "logger/instance.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Routes the process-wide logger into a temporary file for the life of the object.
class LogCapture {
 public:
  LogCapture() : file_(std::tmpfile()) {
    logger::Default().Configure(::fileno(file_), "capture", logger::TimeForm::kConfigured);
  }
  // The logger is pointed back at descriptor 2 before the file is closed, so it never holds a
  // closed stream.
  ~LogCapture() {
    logger::Default().Configure(2, "stderr", logger::TimeForm::kInitial);
    std::fclose(file_);
  }
  // Reduces each logged line to its level value and its msg text. For example, `level=error
  // msg="a"` plus a newline (20 bytes, msg at 11) gives level "error" and a message of length
  // 20-11-6=3, so the result is `error "a"`. This assumes every line holds level= and msg= and
  // ends with a newline.
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    std::rewind(file_);
    char buf[4096];
    while (std::fgets(buf, sizeof buf, file_) != nullptr) {
      std::string line(buf);
      const auto msg = line.find(" msg=");
      out.push_back(
          line.substr(line.find("level=") + 6, line.find(' ', line.find("level=")) - line.find("level=") - 6) + " " +
          line.substr(msg + 5, line.size() - msg - 6));
    }
    return out;
  }

 private:
  std::FILE* file_;
};

TEST(TestLeaseFile, HoldsOneCurrentAndOneEndedAbandonedLease) {
  const std::time_t now = std::time(nullptr);
  const std::string text = metrics::TestLeaseFileContents(now);
  // The 263-byte template with four 19-byte times in place of its four %s.
  EXPECT_EQ(text.size(), 263u - 8u + 4u * 19u);
  EXPECT_TRUE(text.starts_with("lease 192.168.1.100 {\n\t\tstarts 6 "));
  EXPECT_TRUE(text.ends_with("\t\tabandoned;\n\t}"));

  char path[] = "/tmp/tarnwick-testlease-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  // The file is read before it is unlinked, because the reader opens it by path.
  collector::DHCPDInfo info(path);
  ASSERT_TRUE(info.Read());
  ::unlink(path);
  const auto counts = info.Classify(collector::Instant::Now());
  EXPECT_EQ(counts.total, 2);
  EXPECT_EQ(counts.valid, 1);
  EXPECT_EQ(counts.expired, 1);
  const auto active = info.GetActiveLeases();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].Hostname(), "test-host-1");
  EXPECT_EQ(active[0].IP(), "192.168.1.100");
  EXPECT_EQ(active[0].HardwareAddress(), "00:11:22:33:44:55");
}

TEST(TestLeaseFile, TimesAreLocalAndMovedByCalendarDays) {
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  // The Shanghai zone is set before tzset so that the generator's local times use it; both are
  // reset afterwards so later tests are unaffected.
  const std::time_t now = 1717243200;  // 2024-06-01 12:00:00 UTC, 20:00 in Shanghai
  const std::string text = metrics::TestLeaseFileContents(now);
  ::unsetenv("TZ");
  ::tzset();
  // The current lease starts one day before now and ends seven days after it, at the same local
  // clock time. The ended lease runs from two days before now to one day before now.
  EXPECT_THAT(text, HasSubstr("starts 6 2024/05/31 20:00:00;\n\t\tends 6 2024/06/08 20:00:00;"));
  EXPECT_THAT(text, HasSubstr("starts 6 2024/05/30 20:00:00;\n\t\tends 6 2024/05/31 20:00:00;"));
}

// The option is decoded once into items; the set-up only logs what each one is.
TEST(SubnetOption, DecodedOnceIntoItems) {
  using Fault = metrics::SubnetItem::Fault;
  const auto items = metrics::ParseSubnets("10.0.0.0/24=10.0.0.10-10.0.0.200,a=b=c,10.1.0.0/16=10.1.0.1,");
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].fault, Fault::kNone);
  EXPECT_EQ(items[0].subnet, "10.0.0.0/24");
  EXPECT_EQ(items[0].range, "10.0.0.10-10.0.0.200");
  EXPECT_EQ(items[0].range_start, "10.0.0.10");
  EXPECT_EQ(items[0].range_end, "10.0.0.200");
  EXPECT_EQ(items[1].fault, Fault::kNotAnAssignment);
  EXPECT_EQ(items[1].item, "a=b=c");
  EXPECT_EQ(items[2].fault, Fault::kNotARange);
  EXPECT_EQ(items[2].range, "10.1.0.1");
  EXPECT_EQ(items[3].fault, Fault::kNotAnAssignment);
  EXPECT_EQ(items[3].item, "");
  EXPECT_TRUE(metrics::ParseSubnets("").empty());
}

TEST(SubnetOption, EachItemIsAddedOrRefusedWithItsOwnLine) {
  collector::DHCPDInfo info("/nonexistent");
  LogCapture log;
  const std::vector<collector::Pool> pools = metrics::AddSubnets(
      info, metrics::ParseSubnets("10.0.0.0/24=10.0.0.10-10.0.0.200,10.0.0.0/24,a=b=c,10.1.0.0/16=10.1.0.1,"
                                  "10.2.0.0/16=1-2-3, 10.3.0.0/16=c-d,10.4.0.0/16=foo-bar,"));
  // The subnet table takes foo-bar as it is; the pool it would form is refused in a line of its own.
  EXPECT_THAT(
      log.Lines(),
      ElementsAre(
          "info \"已添加子网 10.0.0.0/24 (范围: 10.0.0.10 - 10.0.0.200)\"", "error \"无效的子网配置: 10.0.0.0/24\"",
          "error \"无效的子网配置: a=b=c\"", "error \"无效的地址范围配置: 10.1.0.1\"",
          "error \"无效的地址范围配置: 1-2-3\"",
          "error \"添加子网失败  10.3.0.0/16: invalid CIDR address:  10.3.0.0/16\"",
          "info \"已添加子网 10.4.0.0/16 (范围: foo - bar)\"",
          "warning \"子网 10.4.0.0/16 不计为地址池: pool \\\"10.4.0.0/16\\\": range \\\"foo-bar\\\": bad address\"",
          "error \"无效的子网配置: \""));
  ASSERT_EQ(pools.size(), 1u);
  EXPECT_EQ(pools[0].name, "10.0.0.0/24");
  EXPECT_EQ(info.GetSubnetForIP("10.0.0.7"), "10.0.0.0/24");
  // The subnet whose pool was refused is still in the table for address lookups.
  EXPECT_EQ(info.GetSubnetForIP("10.4.1.1"), "10.4.0.0/16");
}

}  // namespace
