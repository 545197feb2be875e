// The lease event families of a scrape: every event's series from the first scrape on, the pools
// configured, DHCPv6 only with a DHCPv6 file; counts from what is appended after the first read.
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "collector/pool_table.hpp"
#include "metrics/dhcpd_metrics.hpp"
#include "sample_sink.hpp"
#include "support/temp_dir.hpp"

namespace {

// Formats the time in UTC as "YYYY/MM/DD HH:MM:SS", always 19 characters, whatever the local zone.
std::string LeaseTime(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

// Builds one DHCPv4 lease block with an end time, a binding state and a hardware address. The
// weekday field is always written as 3, whatever the date.
std::string Block(const std::string& ip, const std::string& state, std::time_t ends, const std::string& mac) {
  return "lease " + ip + " {\n  ends 3 " + LeaseTime(ends) + ";\n  binding state " + state + ";\n  hardware ethernet " +
         mac + ";\n}\n";
}

// Builds an ia-na block holding one iaaddr with its state and end time. The identifier string is
// the same in every call, so a block appended later describes the same IA as the first one.
std::string Ia(const std::string& address, const std::string& state, std::time_t ends) {
  return "ia-na \"\\004\\003\\002\\001\\000\\003\\000\\001\\002\\000\\000\\000\\000\\001\" {\n  iaaddr " + address +
         " {\n    binding state " + state + ";\n    ends 3 " + LeaseTime(ends) + ";\n  }\n}\n";
}

// Opens in append mode, so the bytes already read stay in place and the next scrape sees only what
// was added.
void Append(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

// Builds the expected samples of one event family, one entry per event, each key being the prefix
// followed by the event name. The prefix carries the other labels in the form the tests write
// them, for example "lan|campus|" for a pool or "na|" for an IA type.
std::map<std::string, double> Events(const std::string& prefix, double granted, double renewed, double released,
                                     double expired, double abandoned) {
  return {{prefix + "granted", granted},
          {prefix + "renewed", renewed},
          {prefix + "released", released},
          {prefix + "expired", expired},
          {prefix + "abandoned", abandoned}};
}

class EventFamiliesTest : public ::testing::Test {
 protected:
  // Runs the set-up in this order: the file first, then the scrape settings, then the collector
  // over the shared source. Stderr is captured and thrown away so that set-up logging stays out of
  // the test output.
  void Start(const std::string& main_file, metrics::ScrapeSettings settings) {
    source_ = std::make_shared<metrics::LeaseSource>();
    metrics::LeaseSourceOptions options;
    options.leases_file = main_file;
    ::testing::internal::CaptureStderr();
    metrics::InitDHCPDInfo(*source_, options);
    metrics::ConfigureScrapes(*source_, std::move(settings));
    ::testing::internal::GetCapturedStderr();
    metrics_ = std::make_unique<metrics::DHCPDMetrics>(source_);
  }

  // Collects straight into a sink, without a registry. Stderr is discarded, and the scrape must
  // report no errors.
  SampleSink Scrape() {
    SampleSink sink;
    ::testing::internal::CaptureStderr();
    metrics_->Collect(sink);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(sink.errors.empty());
    return sink;
  }

  test_support::TempDir dir_;
  std::time_t now_ = std::time(nullptr);
  std::shared_ptr<metrics::LeaseSource> source_;
  std::unique_ptr<metrics::DHCPDMetrics> metrics_;
};

TEST_F(EventFamiliesTest, EveryEventFromTheStartThenWhatIsAppended) {
  metrics::ScrapeSettings settings;
  auto pool = collector::CheckPool({"lan", "campus", "", {"10.0.0.0/28"}, collector::PoolSource::kConfig});
  ASSERT_TRUE(pool.has_value());
  settings.pools = std::move(*pool);
  const std::string path = dir_.Write("dhcpd.leases", Block("10.0.0.1", "active", now_ + 600, "00:00:00:00:00:01") +
                                                          Block("10.0.1.1", "active", now_ + 600, "00:00:00:00:00:02"));
  Start(path, std::move(settings));

  // The file at the first read is the baseline.
  SampleSink s = Scrape();
  // Even with no events yet, all five events are published at zero from the first scrape.
  EXPECT_EQ(Family(s, "dhcpd_leases_events_total"), Events("", 0, 0, 0, 0, 0));
  EXPECT_EQ(Family(s, "dhcpd_leases_pool_events_total"), Events("lan|campus|", 0, 0, 0, 0, 0));
  EXPECT_TRUE(s.All("dhcpd_leases_v6_events_total").empty()) << "no DHCPv6 file";

  Append(path, Block("10.0.0.1", "active", now_ + 900, "00:00:00:00:00:01") +      // renewed, in the pool
                   Block("10.0.0.2", "active", now_ + 600, "00:00:00:00:00:03") +  // granted, in the pool
                   Block("10.0.1.1", "free", now_, "00:00:00:00:00:02") +          // released, outside
                   Block("10.0.0.3", "abandoned", now_ + 86400, "00:00:00:00:00:04"));
  s = Scrape();
  EXPECT_EQ(Family(s, "dhcpd_leases_events_total"), Events("", 1, 1, 1, 0, 1));
  EXPECT_EQ(Family(s, "dhcpd_leases_pool_events_total"), Events("lan|campus|", 1, 1, 0, 0, 1));
  // An unchanged file counts nothing more.
  s = Scrape();
  EXPECT_EQ(Family(s, "dhcpd_leases_events_total"), Events("", 1, 1, 1, 0, 1));
}

TEST_F(EventFamiliesTest, Dhcpv6ByIaTypeWithAV6File) {
  metrics::ScrapeSettings settings;
  const std::string v6 = dir_.Write("dhcpd6.leases", Ia("2001:db8::100", "active", now_ + 600));
  settings.dhcpd6_leases_file = v6;
  Start(dir_.Write("dhcpd.leases", ""), std::move(settings));
  SampleSink s = Scrape();
  const auto zeros = [] {
    std::map<std::string, double> all;
    // Three IA types times five events gives fifteen series, all zero at the baseline.
    for (const char* t : {"na|", "ta|", "pd|"}) all.merge(Events(t, 0, 0, 0, 0, 0));
    return all;
  };
  EXPECT_EQ(Family(s, "dhcpd_leases_v6_events_total"), zeros());
  Append(v6, Ia("2001:db8::100", "released", now_));
  s = Scrape();
  std::map<std::string, double> want = zeros();
  // The release of the ia-na address counts only under na. The DHCPv4 family stays at zero because
  // the main file is empty.
  want["na|released"] = 1;
  EXPECT_EQ(Family(s, "dhcpd_leases_v6_events_total"), want);
  EXPECT_EQ(Family(s, "dhcpd_leases_events_total"), Events("", 0, 0, 0, 0, 0));
}

}  // namespace
