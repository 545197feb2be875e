#include "metrics/dhcpd_metrics.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "collector/dhcpd_info.hpp"
#include "prom/registry.hpp"
#include "sample_sink.hpp"
#include "support/step_observer.hpp"

namespace {

using ::testing::ElementsAre;

std::string LeaseTime(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

// The samples of the fifteen families every scrape has published from the start.
std::size_t BlockFamilySamples(const SampleSink& s) {
  return static_cast<std::size_t>(std::count_if(s.samples.begin(), s.samples.end(), [](const Sample& x) {
    return x.name.starts_with("dhcpd_leases_stats_") || x.name.starts_with("dhcpd_leases_active_scrape") ||
           x.name.starts_with("dhcpd_leases_active_last_") || x.name == "dhcpd_leases_active_client";
  }));
}

std::string Block(const std::string& ip, std::time_t ends, const std::string& extra) {
  return "lease " + ip + " {\n  starts 1 " + LeaseTime(ends - 3600) + ";\n  ends 1 " + LeaseTime(ends) + ";\n" + extra +
         "}\n";
}

class DHCPDMetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tarnwick-metrics-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "dhcpd.leases").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

  // The collector over a store of path_, set up as the run sequence does, at first use.
  metrics::DHCPDMetrics& Metrics() {
    if (!metrics_) {
      source_ = std::make_shared<metrics::LeaseSource>(collector::ReaderSettings{.parts = {}, .observer = &observer_});
      metrics::LeaseSourceOptions options;
      options.leases_file = path_;
      metrics::InitDHCPDInfo(*source_, options);
      metrics_ = std::make_shared<metrics::DHCPDMetrics>(source_);
      EXPECT_TRUE(registry_.Register(metrics_));
    }
    return *metrics_;
  }

  // One gather of a registry that holds only the collector: what a scrape publishes of it.
  SampleSink Scrape() {
    Metrics();
    SampleSink sink = SampleSink::FromGathered(registry_.Gather());
    EXPECT_THAT(sink.errors, ::testing::IsEmpty());
    return sink;
  }

  std::filesystem::path dir_;
  std::string path_;
  std::time_t now_ = std::time(nullptr);
  test_support::StepObserver observer_;  // sees the reads of the store of source_
  std::shared_ptr<metrics::LeaseSource> source_;
  std::shared_ptr<metrics::DHCPDMetrics> metrics_;
  prom::Registry registry_;
};

TEST_F(DHCPDMetricsTest, FirstScrapeCountsLeasesAndBookkeeping) {
  Write(Block("10.0.0.1", now_ + 86400, "  hardware ethernet 00:11:22:33:44:55;\n  client-hostname \"one\";\n") +
        Block("10.0.0.2", now_ - 86400, "  hardware ethernet 00:11:22:33:44:66;\n") +
        Block("10.0.0.3", now_ + 86400, "  abandoned;\n"));
  const SampleSink s = Scrape();

  EXPECT_EQ(s.Value("dhcpd_leases_stats_valid"), 1);
  EXPECT_EQ(s.Value("dhcpd_leases_stats_expired"), 1);
  EXPECT_EQ(s.Value("dhcpd_leases_stats_count"), 3);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(s.Value("dhcpd_leases_stats_filetime"), static_cast<double>(st.st_mtim.tv_sec));
  EXPECT_EQ(s.Value("dhcpd_leases_stats_scrapes_total"), 1);
  EXPECT_EQ(s.Value("dhcpd_leases_stats_scrape_errors_total"), 0);
  EXPECT_EQ(s.Value("dhcpd_leases_stats_last_scrape_error"), 0);
  EXPECT_EQ(s.Value("dhcpd_leases_active_scrapes_total"), 1);
  EXPECT_EQ(s.Value("dhcpd_leases_active_scrape_errors_total"), 0);
  EXPECT_EQ(s.Value("dhcpd_leases_active_last_scrape_error"), 0);
  EXPECT_NEAR(s.Value("dhcpd_leases_stats_last_scrape_timestamp"), static_cast<double>(std::time(nullptr)), 5);
  EXPECT_GE(s.Value("dhcpd_leases_stats_last_scrape_duration_seconds"), 0);
  EXPECT_GE(s.Value("dhcpd_leases_active_last_scrape_duration_seconds"), 0);

  // The abandoned lease that has not ended is active but neither valid nor expired.
  const auto clients = s.All("dhcpd_leases_active_client");
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_THAT(clients[0].labels, ElementsAre("", "10.0.0.3", ""));
  EXPECT_THAT(clients[1].labels, ElementsAre("one", "10.0.0.1", "00:11:22:33:44:55"));
  EXPECT_EQ(clients[0].value, 1);
  EXPECT_EQ(BlockFamilySamples(s), 14u + 2u);
}

TEST_F(DHCPDMetricsTest, FileWithoutCurrentLeasesGivesNoClientSamples) {
  Write(Block("10.0.0.2", now_ - 86400, "  hardware ethernet 00:11:22:33:44:66;\n"));
  const SampleSink s = Scrape();
  EXPECT_TRUE(s.All("dhcpd_leases_active_client").empty());
  EXPECT_EQ(BlockFamilySamples(s), 14u);
  EXPECT_EQ(s.Value("dhcpd_leases_stats_expired"), 1);
}

TEST_F(DHCPDMetricsTest, RenewalDuplicatesArePublishedOnceButCountedPerBlock) {
  const std::string renewal = "  hardware ethernet 00:11:22:33:44:55;\n  client-hostname \"pc\";\n";
  Write(Block("10.0.0.5", now_ + 3600, renewal) + Block("10.0.0.5", now_ + 7200, renewal) +
        Block("10.0.0.5", now_ + 7200, "  hardware ethernet 00:11:22:33:44:55;\n  client-hostname \"other\";\n"));
  const SampleSink s = Scrape();
  EXPECT_EQ(s.Value("dhcpd_leases_stats_count"), 3);
  EXPECT_EQ(s.Value("dhcpd_leases_stats_valid"), 3);
  const auto clients = s.All("dhcpd_leases_active_client");
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_THAT(clients[0].labels, ElementsAre("other", "10.0.0.5", "00:11:22:33:44:55"));
  EXPECT_THAT(clients[1].labels, ElementsAre("pc", "10.0.0.5", "00:11:22:33:44:55"));
}

TEST_F(DHCPDMetricsTest, HostNamesThatAreNotUtf8AreRepairedBeforeTheyAreCompared) {
  // Two raw names that differ only in their invalid bytes publish the same label value.
  Write(Block("10.0.0.7", now_ + 3600, "  client-hostname \"pc\xff\";\n") +
        Block("10.0.0.7", now_ + 3600, "  client-hostname \"pc\xfe\";\n"));
  const SampleSink s = Scrape();
  const auto clients = s.All("dhcpd_leases_active_client");
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].labels[0], "pc\xEF\xBF\xBD");
}

TEST_F(DHCPDMetricsTest, ReadFailureKeepsTheLastGoodReadAndCountsTheError) {
  Write(Block("10.0.0.1", now_ + 86400, "  client-hostname \"one\";\n"));
  const SampleSink first = Scrape();
  std::filesystem::remove(path_);
  const SampleSink second = Scrape();

  EXPECT_EQ(second.Value("dhcpd_leases_stats_scrapes_total"), 2);
  EXPECT_EQ(second.Value("dhcpd_leases_stats_scrape_errors_total"), 1);
  EXPECT_EQ(second.Value("dhcpd_leases_stats_last_scrape_error"), 1);
  EXPECT_EQ(second.Value("dhcpd_leases_stats_count"), 1);
  EXPECT_EQ(second.Value("dhcpd_leases_stats_filetime"), first.Value("dhcpd_leases_stats_filetime"));
  EXPECT_EQ(second.All("dhcpd_leases_active_client").size(), 1u);
  // The active group never reports an error.
  EXPECT_EQ(second.Value("dhcpd_leases_active_scrape_errors_total"), 0);
  EXPECT_EQ(second.Value("dhcpd_leases_active_last_scrape_error"), 0);
}

TEST_F(DHCPDMetricsTest, FileThatChangesUnderEveryReadIsAFailedRead) {
  using Step = collector::ReadStep;
  std::string three;
  for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) three += Block(ip, now_ + 86400, "");
  Write(three);
  Metrics();
  // Every pass over the file is followed by a cut of one block.
  const std::uintmax_t block = Block("10.0.0.1", now_ + 86400, "").size();
  std::uintmax_t size = three.size();
  observer_.set([&](Step step) {
    if (step != Step::kRead) return;
    size -= block;
    std::filesystem::resize_file(path_, size);
  });
  const SampleSink s = Scrape();
  EXPECT_EQ(s.Value("dhcpd_leases_stats_last_scrape_error"), 1);
  EXPECT_EQ(s.Value("dhcpd_leases_stats_scrape_errors_total"), 1);
  EXPECT_EQ(s.Value("dhcpd_leases_stats_count"), 2);  // the second pass read two blocks
  EXPECT_EQ(s.All("dhcpd_leases_active_client").size(), 2u);

  observer_.set(nullptr);
  const SampleSink after = Scrape();
  EXPECT_EQ(after.Value("dhcpd_leases_stats_last_scrape_error"), 0);
  EXPECT_EQ(after.Value("dhcpd_leases_stats_count"), 1);
}

TEST_F(DHCPDMetricsTest, FileNeverReadGivesTheUnsetTime) {
  path_ = (dir_ / "missing" / "dhcpd.leases").string();
  Scrape();
  const SampleSink s = Scrape();
  EXPECT_EQ(s.Value("dhcpd_leases_stats_filetime"), -62135596800.0);
  EXPECT_EQ(s.Value("dhcpd_leases_stats_count"), 0);
  EXPECT_EQ(s.Value("dhcpd_leases_stats_valid"), 0);
  EXPECT_EQ(s.Value("dhcpd_leases_stats_expired"), 0);
  EXPECT_EQ(s.Value("dhcpd_leases_stats_last_scrape_error"), 1);
  EXPECT_EQ(s.Value("dhcpd_leases_stats_scrape_errors_total"), s.Value("dhcpd_leases_stats_scrapes_total"));
}

// Whether the thread is asleep in the kernel (state S in its stat line), as one blocked on a lock is.
bool Sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'S';
}

TEST_F(DHCPDMetricsTest, ConcurrentScrapesQueueAtTheLockAndCountTheirWait) {
  using Clock = std::chrono::steady_clock;
  Write(Block("10.0.0.1", now_ + 86400, ""));
  metrics::DHCPDMetrics& m = Metrics();
  Scrape();
  // Held, so that a read after this one cannot reuse the memory of these records.
  const collector::LeaseList before = source_->Lock()->GetLeases();
  SampleSink sinks[2];
  std::atomic<pid_t> tids[2] = {0, 0};
  Clock::time_point waiting;
  Clock::time_point released;
  {
    auto hold = source_->Lock();
    auto scrape = [&](int i) {
      tids[i] = ::gettid();
      m.Collect(sinks[i]);
    };
    std::thread first(scrape, 0);
    std::thread second(scrape, 1);
    // Once both have begun and sleep, they wait for the held lock: nothing else in a scrape sleeps
    // before it. Bounded, so that a scrape that never waits fails the test instead of hanging it.
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    while (!(tids[0] != 0 && tids[1] != 0 && Sleeping(tids[0]) && Sleeping(tids[1])) && Clock::now() < give_up) {
      std::this_thread::yield();
    }
    waiting = Clock::now();
    // Held a while longer, so that the wait is far longer than the scrape itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    released = Clock::now();
    hold.Unlock();
    first.join();
    second.join();
  }
  const double held = std::chrono::duration<double>(released - waiting).count();
  for (const SampleSink& s : sinks) {
    EXPECT_EQ(s.Value("dhcpd_leases_stats_count"), 1);
    // Each began before `waiting` and got the lock after `released`: the wait is in its duration.
    EXPECT_GE(s.Value("dhcpd_leases_stats_last_scrape_duration_seconds"), held);
  }
  EXPECT_EQ(
      std::max(sinks[0].Value("dhcpd_leases_stats_scrapes_total"), sinks[1].Value("dhcpd_leases_stats_scrapes_total")),
      3);
  // The file did not change: the scrapes that waited kept the records read before them.
  const collector::LeaseList after = source_->Lock()->GetLeases();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(&after[0], &before[0]);
}

TEST_F(DHCPDMetricsTest, AScrapeThatWaitedReadsAFileThatChangedMeanwhile) {
  Write(Block("10.0.0.1", now_ + 86400, ""));
  metrics::DHCPDMetrics& m = Metrics();
  Scrape();
  SampleSink waited;
  std::atomic<pid_t> tid = 0;
  {
    auto hold = source_->Lock();
    std::thread scrape([&] {
      tid = ::gettid();
      m.Collect(waited);
    });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(tid != 0 && Sleeping(tid)) && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    // Renamed over, as dhcpd rewrites it: another file.
    std::ofstream(path_ + ".new", std::ios::binary)
        << Block("10.0.0.1", now_ + 86400, "") + Block("10.0.0.2", now_ + 86400, "");
    std::filesystem::rename(path_ + ".new", path_);
    hold.Unlock();
    scrape.join();
  }
  EXPECT_EQ(waited.Value("dhcpd_leases_stats_count"), 2);
  EXPECT_EQ(waited.All("dhcpd_leases_active_client").size(), 2u);
}

// The per-client samples a scrape keeps from the last one are those a first scrape of the file
// gives: over seeded appends (renewals among them), blocks cut off and completed later, and files
// renamed over, the published rows of one collector kept from scrape to scrape against a new one's.
TEST_F(DHCPDMetricsTest, ClientsKeptBetweenScrapesAreThoseAFirstScrapeGives) {
  std::mt19937 rng(7);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto block = [&] {
    const std::string n = std::to_string(pick(1, 40));
    return Block("10.0.0." + n, now_ + (pick(0, 3) == 0 ? -86400 : 86400),
                 "  hardware ethernet 00:11:22:33:44:" + std::to_string(10 + pick(0, 60)) + ";\n" +
                     (pick(0, 1) ? "  client-hostname \"host-" + n + "\";\n" : std::string()));
  };
  auto rows = [](const SampleSink& s) {
    std::vector<std::vector<std::string>> out;
    for (const Sample& x : s.All("dhcpd_leases_active_client")) out.push_back(x.labels);
    return out;
  };
  std::string content;
  std::string rest;  // of a block cut off
  Write(content);
  int grown = 0;
  for (int step = 0; step < 60; ++step) {
    switch (pick(0, 5)) {
      case 0:
      case 1: {
        std::string more;
        for (int n = pick(1, 8); n > 0; --n) more += block();
        content += more;
        std::ofstream(path_, std::ios::binary | std::ios::app) << more;
        ++grown;
        break;
      }
      case 2: {
        const std::string more = std::exchange(rest, "") + block();
        const std::size_t cut = static_cast<std::size_t>(pick(1, static_cast<int>(more.size()) - 1));
        rest = more.substr(cut);
        content += more.substr(0, cut);
        std::ofstream(path_, std::ios::binary | std::ios::app) << more.substr(0, cut);
        ++grown;
        break;
      }
      case 3:
        std::ofstream(path_, std::ios::binary | std::ios::app) << rest;
        content += std::exchange(rest, "");
        break;
      case 4: {
        content.clear();
        rest.clear();
        for (int n = pick(0, 20); n > 0; --n) content += block();
        std::ofstream(path_ + ".new", std::ios::binary) << content;
        std::filesystem::rename(path_ + ".new", path_);
        break;
      }
      default: break;
    }
    SCOPED_TRACE("step " + std::to_string(step));
    const SampleSink kept = Scrape();
    auto source = std::make_shared<metrics::LeaseSource>();
    metrics::LeaseSourceOptions options;
    options.leases_file = path_;
    metrics::InitDHCPDInfo(*source, options);
    prom::Registry registry;
    ASSERT_TRUE(registry.Register(std::make_shared<metrics::DHCPDMetrics>(source)));
    const SampleSink first = SampleSink::FromGathered(registry.Gather());
    ASSERT_EQ(rows(kept), rows(first));
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(grown, 10);
}

}  // namespace
