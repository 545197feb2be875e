// The DHCPv6 families of a scrape: from dhcpd6LeasesFile, or from a main lease file that is dhcpd -6's;
// the v6 file's own size, time, skipped blocks and read errors; the per-binding series under the
// per-client switch and cap.
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "collector/pool_table.hpp"
#include "metrics/dhcpd_metrics.hpp"
#include "sample_sink.hpp"
#include "support/temp_dir.hpp"

namespace {

using ::testing::HasSubstr;

// One DHCPv4 lease that never ends; it serves as the main lease file and, in one test, as a v6
// file that holds only DHCPv4 blocks.
const std::string kV4File = "lease 10.0.0.1 {\n  ends never;\n  binding state active;\n}\n";

// Formats t in UTC as year/month/day hours:minutes:seconds, which is 19 characters for any
// four-digit year, so files built a second apart keep the same size.
std::string LeaseTime(std::time_t t) {
  std::tm tm{};
  // gmtime_r fills the local tm, so the text does not depend on the local time zone or on a shared
  // static buffer.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

// IAID 0x01020304 written little-endian, and DUID-LL 00:03:00:01 02:00:00:00:00:0N.
std::string Key(int n) {
  // n must be a single digit because it completes the last three-digit octal escape; the tests use
  // 1 to 4, which gives four distinct clients.
  return "\"\\004\\003\\002\\001\\000\\003\\000\\001\\002\\000\\000\\000\\000\\00" + std::to_string(n) + "\"";
}

// An IA block with one entry ending at `ends` (0: never).
std::string Ia(const std::string& type, const std::string& key, const std::string& address, const std::string& state,
               std::time_t ends) {
  // Prefix delegations hold an iaprefix entry; na and ta blocks hold an iaaddr entry.
  const std::string entry = type == "pd" ? "iaprefix" : "iaaddr";
  // cltt is set a minute before the current time, and the lifetimes are fixed at 300 and 600
  // seconds; an ends of 0 is written as never, anything else as the fixed leading 3 followed by
  // the UTC time.
  return "ia-" + type + " " + key + " {\n  cltt 3 " + LeaseTime(std::time(nullptr) - 60) + ";\n  " + entry + " " +
         address + " {\n    binding state " + state + ";\n    preferred-life 300;\n    max-life 600;\n    ends " +
         (ends == 0 ? std::string("never") : "3 " + LeaseTime(ends)) + ";\n  }\n}\n";
}

class V6FamiliesTest : public ::testing::Test {
 protected:
  // Builds a new LeaseSource and DHCPDMetrics on every call, so tests that loop over settings
  // start from fresh state; stderr written during initialisation and configuration goes into
  // logged_, where the file-choice log lines are checked.
  void Start(const std::string& main_file, metrics::ScrapeSettings settings = {}) {
    source_ = std::make_shared<metrics::LeaseSource>();
    metrics::LeaseSourceOptions options;
    options.leases_file = main_file;
    ::testing::internal::CaptureStderr();
    metrics::InitDHCPDInfo(*source_, options);
    metrics::ConfigureScrapes(*source_, std::move(settings));
    logged_ += ::testing::internal::GetCapturedStderr();
    // The metrics object is created last, on the configured source that the fixture also holds.
    metrics_ = std::make_unique<metrics::DHCPDMetrics>(source_);
  }

  // Collects into a new sink and appends the scrape's stderr to logged_.
  SampleSink Scrape() {
    SampleSink sink;
    ::testing::internal::CaptureStderr();
    metrics_->Collect(sink);
    logged_ += ::testing::internal::GetCapturedStderr();
    // Every scrape, even one whose v6 file is missing or wrong, must leave no sink errors;
    // problems show up only as metric values and log lines.
    EXPECT_TRUE(sink.errors.empty());
    return sink;
  }

  // name{labels} -> value for one family, labels joined by '|'; zeros left out.
  static std::map<std::string, double> NonZero(const SampleSink& s, const std::string& name) {
    // Keys join the label values with '|', so labels na and active give na|active; a zero value is
    // inserted, checked for a repeat and then erased, so only nonzero series remain.
    std::map<std::string, double> out;
    for (const Sample& x : s.All(name)) {
      std::string key;
      for (const std::string& l : x.labels) key += (key.empty() ? "" : "|") + l;
      EXPECT_TRUE(out.emplace(key, x.value).second) << name << " repeats " << key;
      if (x.value == 0) out.erase(key);
    }
    return out;
  }

  // A file with a binding of each type in effect, one past its end, a released one, and a renewal.
  std::string V6File() const {
    // Blocks in order: Key(1)'s ::100 ended ten minutes ago and is then renewed to end in ten, so
    // it counts once as active; Key(1)'s temporary address and /56 prefix, both active; Key(2)'s
    // ::101, marked active but ended a minute ago, so it is expired; Key(3)'s ::102, released; and
    // Key(4)'s block, cut off inside its entry and skipped as unterminated.
    return "authoring-byte-order little-endian;\nserver-duid \"\\000\\001\";\n" +
           Ia("na", Key(1), "2001:db8::100", "active", now_ - 600) +
           Ia("na", Key(1), "2001:db8::100", "active", now_ + 600) +
           Ia("ta", Key(1), "2001:db8::1:0:7", "active", now_ + 600) +
           Ia("pd", Key(1), "2001:db8:100::/56", "active", 0) + Ia("na", Key(2), "2001:db8::101", "active", now_ - 60) +
           Ia("na", Key(3), "2001:db8::102", "released", now_ + 600) + "ia-na " + Key(4) +
           " {\n  iaaddr 2001:db8::103 {\n";
  }

  // Holds the test's lease and configuration files; Write hands back the path it wrote.
  test_support::TempDir dir_;
  // Fixed when the fixture is built, so the expiries in V6File stay the same on every call within
  // one test.
  std::time_t now_ = std::time(nullptr);
  // Everything the code under test wrote to stderr during Start and Scrape, in order.
  std::string logged_;
  std::shared_ptr<metrics::LeaseSource> source_;
  std::unique_ptr<metrics::DHCPDMetrics> metrics_;
};

TEST_F(V6FamiliesTest, TheV6FileBesideTheMainOne) {
  metrics::ScrapeSettings settings;
  // The v6 file is named in the settings beside a DHCPv4 main file, so both sets of families are
  // published.
  settings.dhcpd6_leases_file = dir_.Write("dhcpd6.leases", V6File());
  Start(dir_.Write("dhcpd.leases", kV4File), std::move(settings));
  // Start logs the path of the v6 file it will read.
  EXPECT_THAT(logged_, HasSubstr("使用 DHCPv6 租约文件: " + dir_.Path("dhcpd6.leases")));
  const SampleSink s = Scrape();

  EXPECT_EQ(s.All("dhcpd_leases_v6_bindings").size(), 27u);  // every type and state, zeros included
  // Only the five bindings in effect count: the renewal replaces ::100's earlier block, and the
  // unterminated block adds nothing.
  EXPECT_EQ(NonZero(s, "dhcpd_leases_v6_bindings"),
            (std::map<std::string, double>{
                {"na|active", 1}, {"na|expired", 1}, {"na|released", 1}, {"ta|active", 1}, {"pd|active", 1}}));
  // The DUID of Key(1) in hex; the labels run DUID, IAID, type and address.
  const std::string duid = "00030001020000000001";
  // Only Key(1)'s three bindings are active clients; the expired, released and skipped ones are
  // left out.
  EXPECT_EQ(NonZero(s, "dhcpd_leases_v6_active_client"),
            (std::map<std::string, double>{{duid + "|16909060|na|2001:db8::100", 1},
                                           {duid + "|16909060|ta|2001:db8::1:0:7", 1},
                                           {duid + "|16909060|pd|2001:db8:100::/56", 1}}));
  // V6File is rebuilt here, and its cltt times may differ by a second from the file on disk, but
  // their width is fixed, so the size still matches.
  EXPECT_EQ(s.Value("dhcpd_leases_v6_file_size_bytes"), static_cast<double>(V6File().size()));
  // The file was written moments ago, so its modification time lies within a minute of now_.
  EXPECT_NEAR(s.Value("dhcpd_leases_v6_file_timestamp_seconds"), static_cast<double>(now_), 60);
  // Three skipped-block series are published, zeros included, and only the unterminated Key(4)
  // block is nonzero.
  EXPECT_EQ(NonZero(s, "dhcpd_leases_v6_skipped_blocks"), (std::map<std::string, double>{{"unterminated", 1}}));
  EXPECT_EQ(s.All("dhcpd_leases_v6_skipped_blocks").size(), 3u);
  EXPECT_EQ(s.Value("dhcpd_leases_v6_scrape_errors_total"), 0);
  EXPECT_EQ(s.Value("dhcpd_leases_v6_last_scrape_error"), 0);

  // The main file's families are its own.
  EXPECT_EQ(s.Value("dhcpd_leases_stats_count"), 1);
  // kV4File has no skipped blocks, and the v6 file's unterminated block is not added to the main
  // file's count.
  EXPECT_EQ(NonZero(s, "dhcpd_leases_skipped_blocks"), (std::map<std::string, double>{}));
  EXPECT_EQ(s.Value("dhcpd_leases_file_size_bytes"), static_cast<double>(kV4File.size()));
}

TEST_F(V6FamiliesTest, AMainLeaseFileThatIsDhcpd6s) {
  // No dhcpd6_leases_file is set; the main file itself holds the IA blocks.
  Start(dir_.Write("dhcpd6.leases", V6File()));
  const SampleSink s = Scrape();
  // The main file has no DHCPv4 leases, so its lease statistics are zero.
  EXPECT_EQ(s.Value("dhcpd_leases_stats_count"), 0);
  EXPECT_EQ(s.Value("dhcpd_leases_stats_valid"), 0);
  EXPECT_EQ(NonZero(s, "dhcpd_leases_v6_bindings"),
            (std::map<std::string, double>{
                {"na|active", 1}, {"na|expired", 1}, {"na|released", 1}, {"ta|active", 1}, {"pd|active", 1}}));
  // These are the same three active bindings as when the file is read as the separate v6 file.
  EXPECT_EQ(s.All("dhcpd_leases_v6_active_client").size(), 3u);
  // Its skipped IA block counts with the main file's; the v6 file's own families are not there.
  EXPECT_EQ(NonZero(s, "dhcpd_leases_skipped_blocks"), (std::map<std::string, double>{{"unterminated", 1}}));
  EXPECT_TRUE(s.All("dhcpd_leases_v6_file_size_bytes").empty());
  EXPECT_TRUE(s.All("dhcpd_leases_v6_scrape_errors_total").empty());
}

TEST_F(V6FamiliesTest, NoV6FamiliesForAnIpv4Server) {
  Start(dir_.Write("dhcpd.leases", kV4File));
  const SampleSink s = Scrape();
  // Any family with _v6_ in its name would mean v6 metrics appeared without a v6 file; each such
  // sample fails on its own.
  for (const Sample& x : s.samples) EXPECT_THAT(x.name, ::testing::Not(HasSubstr("_v6_")));
}

TEST_F(V6FamiliesTest, AV6FileThatCannotBeReadNeverFailsTheScrape) {
  metrics::ScrapeSettings settings;
  // Only a path: nothing is written there until later in the test.
  settings.dhcpd6_leases_file = dir_.Path("missing6.leases");
  Start(dir_.Write("dhcpd.leases", kV4File), std::move(settings));
  SampleSink s = Scrape();
  // The failed open is logged with its error text; logged_ holds the output of both Start and the
  // scrape.
  EXPECT_THAT(logged_, HasSubstr("读取 DHCPv6 租约信息失败: open " + dir_.Path("missing6.leases") +
                                 ": no such file or directory"));
  // After one failed read, the total and the last-error flag are both 1, and the timestamp and
  // size take fixed values.
  EXPECT_EQ(s.Value("dhcpd_leases_v6_scrape_errors_total"), 1);
  EXPECT_EQ(s.Value("dhcpd_leases_v6_last_scrape_error"), 1);
  EXPECT_EQ(s.Value("dhcpd_leases_v6_file_timestamp_seconds"), -62135596800.0);
  EXPECT_EQ(s.Value("dhcpd_leases_v6_file_size_bytes"), 0);
  EXPECT_EQ(NonZero(s, "dhcpd_leases_v6_bindings"), (std::map<std::string, double>{}));
  // The main file's error figures stay at zero, because a v6 read failure is counted only in the
  // v6 families.
  EXPECT_EQ(s.Value("dhcpd_leases_stats_last_scrape_error"), 0);
  EXPECT_EQ(s.Value("dhcpd_leases_stats_scrape_errors_total"), 0);

  // Once it is there, it is read; the error count stays.
  dir_.Write("missing6.leases", V6File());
  s = Scrape();
  EXPECT_EQ(s.Value("dhcpd_leases_v6_scrape_errors_total"), 1);
  // last_scrape_error reflects only the latest scrape.
  EXPECT_EQ(s.Value("dhcpd_leases_v6_last_scrape_error"), 0);
  EXPECT_EQ(s.All("dhcpd_leases_v6_active_client").size(), 3u);
}

// dhcpd6LeasesFile naming dhcpd -4's file gives zeros that look like an idle server: an error in the
// v6 file's families at every scrape, logged once for each version of the file.
TEST_F(V6FamiliesTest, AV6FileOfDhcpv4BlocksIsAnError) {
  metrics::ScrapeSettings settings;
  // kV4File written as the v6 file: one DHCPv4 block and no IA blocks.
  const std::string v6_path = dir_.Write("dhcpd6.leases", kV4File);
  settings.dhcpd6_leases_file = v6_path;
  Start(dir_.Write("dhcpd.leases", kV4File), std::move(settings));
  // The expected warning names the file and its count of DHCPv4 blocks, here 1.
  const std::string warning = "DHCPv6 租约文件 " + v6_path + " 中只有 DHCPv4 租约块（1 个），没有 DHCPv6 的 IA 块";
  // Counts occurrences of the exact warning in logged_, searching again from one past each hit; a
  // warning with a different block count does not match.
  const auto warnings = [&] {
    std::size_t n = 0;
    for (auto at = logged_.find(warning); at != std::string::npos; at = logged_.find(warning, at + 1)) ++n;
    return n;
  };
  SampleSink s = Scrape();
  EXPECT_EQ(warnings(), 1u) << logged_;
  EXPECT_EQ(s.Value("dhcpd_leases_v6_last_scrape_error"), 1);
  EXPECT_EQ(s.Value("dhcpd_leases_v6_scrape_errors_total"), 1);
  EXPECT_EQ(s.Value("dhcpd_leases_stats_last_scrape_error"), 0);  // the main file is fine
  // A second scrape of the unchanged file counts the error again, for a total of 2, but logs no
  // second warning.
  s = Scrape();
  EXPECT_EQ(warnings(), 1u) << "logged once per version of the file, not per scrape";
  EXPECT_EQ(s.Value("dhcpd_leases_v6_last_scrape_error"), 1);
  EXPECT_EQ(s.Value("dhcpd_leases_v6_scrape_errors_total"), 2);

  // Changed, and still dhcpd -4's: logged again.
  dir_.Write("dhcpd6.leases", kV4File + "lease 10.0.0.2 {\n  ends never;\n  binding state active;\n}\n");
  // The file now has two DHCPv4 blocks, so the warning is logged again with the count 2;
  // warnings() would not find it, because its text carries the count 1.
  s = Scrape();
  EXPECT_THAT(logged_, HasSubstr("DHCPv6 租约文件 " + v6_path + " 中只有 DHCPv4 租约块（2 个）"));
  EXPECT_EQ(s.Value("dhcpd_leases_v6_last_scrape_error"), 1);

  // An empty file (dhcpd -6 with no clients yet) and the right file are not errors.
  for (const std::string& content : {std::string(), V6File()}) {
    // Empty content first, then the proper v6 file; each scrape must set the last error to 0 and
    // log nothing.
    dir_.Write("dhcpd6.leases", content);
    const std::string before = logged_;
    s = Scrape();
    EXPECT_EQ(s.Value("dhcpd_leases_v6_last_scrape_error"), 0) << content;
    // An unchanged logged_ means the scrape wrote nothing to stderr.
    EXPECT_EQ(logged_, before);
  }
  // The three erroring scrapes above each add 1; the two clean ones add nothing.
  EXPECT_EQ(s.Value("dhcpd_leases_v6_scrape_errors_total"), 3);
  EXPECT_EQ(s.All("dhcpd_leases_v6_active_client").size(), 3u);
}

TEST_F(V6FamiliesTest, PerBindingSeriesUnderTheSwitchAndCap) {
  struct Case {
    const char* what;
    metrics::ActiveClientsSettings clients;
    std::size_t v6_series;
    double truncated;
  };
  // active_clients is {switch, cap}, and a cap of 0 means no limit. V6File has three active
  // bindings: a cap of 3 keeps them all, while a cap of 2 drops every v6 series instead of keeping
  // two and sets truncated to 1. Switching off publishes none without marking truncation.
  const Case cases[] = {
      {"no limit", {true, 0}, 3, 0},
      {"a limit the bindings fit", {true, 3}, 3, 0},
      {"a limit below them: left out", {true, 2}, 0, 1},
      {"switched off", {false, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    // Names the case in any failure inside this iteration.
    SCOPED_TRACE(c.what);
    metrics::ScrapeSettings settings;
    // Rewritten for each case; Start then builds new metrics on it.
    settings.dhcpd6_leases_file = dir_.Write("dhcpd6.leases", V6File());
    settings.active_clients = c.clients;
    // The v4 file has two clients, within every limit above but the last.
    Start(dir_.Write("dhcpd.leases", kV4File), std::move(settings));
    const SampleSink s = Scrape();
    EXPECT_EQ(s.All("dhcpd_leases_v6_active_client").size(), c.v6_series);
    EXPECT_EQ(s.Value("dhcpd_leases_active_clients_truncated"), c.truncated);
    // The binding counts are published whatever the per-client settings are.
    EXPECT_EQ(s.All("dhcpd_leases_v6_bindings").size(), 27u);
  }
}

TEST_F(V6FamiliesTest, IPv6PoolsFromTheConfigurationAndDhcpdConf) {
  // dhcpd.conf's subnet6 makes a pool of each type of its direct ranges: addresses, temporary
  // addresses (2^32) and 16 delegated /56s. The configuration's lan6 comes first and takes
  // 2001:db8::100-101 from the address pool.
  const std::string conf = dir_.Write("dhcpd6.conf",
                                      "subnet6 2001:db8::/64 {\n"
                                      "  range6 2001:db8::100 2001:db8::1ff;\n"
                                      "  range6 2001:db8::1:0:0/96 temporary;\n"
                                      "  prefix6 2001:db8:100:: 2001:db8:100:f00:: /56;\n"
                                      "}\n");
  collector::PoolDefinition lan6{"lan6", "campus", "", {"2001:db8::100-2001:db8::101"}};
  // Its shared network is empty in the definition and is published as the pool's own name, as the
  // pd|pd keys show; 2001:db8:200::/48 split into /64s gives 2^16 = 65536 prefixes.
  collector::PoolDefinition pd{"pd", "", "", {}, collector::PoolSource::kConfig, {"2001:db8:200::/48 /64"}};
  // CheckPool yields a list of pools; each definition here must give at least one, and the first
  // one is used.
  const auto make = [](collector::PoolDefinition d) {
    auto p = collector::CheckPool(std::move(d));
    EXPECT_TRUE(p.has_value());
    return std::move(p->front());
  };
  for (const bool with_file : {true, false}) {
    SCOPED_TRACE(with_file ? "with dhcpd6LeasesFile" : "without a DHCPv6 file");
    metrics::ScrapeSettings settings;
    settings.pools = {make(lan6), make(pd)};
    settings.dhcpd_config = conf;
    if (with_file) settings.dhcpd6_leases_file = dir_.Write("dhcpd6.leases", V6File());
    // Cleared so the overlap log check sees only this iteration's output.
    logged_.clear();
    Start(dir_.Write("dhcpd.leases", kV4File), std::move(settings));
    const SampleSink s = Scrape();
    const std::string sn = "2001:db8::/64";
    const std::string temp = sn + "/temporary";
    EXPECT_EQ(Family(s, "dhcpd_leases_pool_size_addresses"),
              (std::map<std::string, double>{{"lan6|campus", 2}, {sn + "|" + sn, 254}, {temp + "|" + sn, 0x1p32}}));
    EXPECT_EQ(Family(s, "dhcpd_leases_pd_pool_size_prefixes"),
              (std::map<std::string, double>{{"pd|pd", 65536}, {sn + "|" + sn, 16}}));
    // Label order is pool, shared network, subnet, ranges, source, type, failover peer and
    // permits; the configured pools have an empty subnet.
    EXPECT_EQ(Family(s, "dhcpd_leases_pool_info"),
              (std::map<std::string, double>{
                  {"lan6|campus||2001:db8::100-2001:db8::101|config|na||", 1},
                  {"pd|pd||2001:db8:200::/48 /64|config|pd||", 1},
                  {sn + "|" + sn + "|" + sn + "|2001:db8::100-2001:db8::1ff|dhcpd_conf|na||", 1},
                  {temp + "|" + sn + "|" + sn + "|2001:db8::1:0:0/96|dhcpd_conf|ta||", 1},
                  {sn + "|" + sn + "|" + sn + "|2001:db8:100::-2001:db8:100:f00:: /56|dhcpd_conf|pd||", 1}}));
    // The log line escapes the quotes around the names.
    EXPECT_THAT(logged_, HasSubstr("2001:db8::/64\\\" share 2001:db8::100-2001:db8::101 (and maybe more)"));
    EXPECT_TRUE(s.All("dhcpd_leases_addresses_outside_pools").empty()) << "no IPv4 pools";

    std::map<std::string, double> addresses = NonZero(s, "dhcpd_leases_pool_addresses");
    std::map<std::string, double> prefixes = NonZero(s, "dhcpd_leases_pd_pool_prefixes");
    // Every state of every pool is published, zeros included, so these counts hold with or without
    // the file.
    EXPECT_EQ(s.All("dhcpd_leases_pool_addresses").size(), 30u);
    EXPECT_EQ(s.All("dhcpd_leases_pd_pool_prefixes").size(), 20u);
    EXPECT_TRUE(s.All("dhcpd_leases_pool_peer_free_addresses").empty()) << "dhcpd -6 has no failover";
    // Without the v6 file nothing is leased: every address and prefix is untouched, and free
    // equals size.
    if (!with_file) {
      EXPECT_EQ(addresses, (std::map<std::string, double>{{"lan6|campus|untouched", 2},
                                                          {sn + "|" + sn + "|untouched", 254},
                                                          {temp + "|" + sn + "|untouched", 0x1p32}}));
      EXPECT_EQ(prefixes,
                (std::map<std::string, double>{{"pd|pd|untouched", 65536}, {sn + "|" + sn + "|untouched", 16}}));
      EXPECT_EQ(Family(s, "dhcpd_leases_pool_free_addresses"),
                (std::map<std::string, double>{{"lan6|campus", 2}, {sn + "|" + sn, 254}, {temp + "|" + sn, 0x1p32}}));
      continue;
    }
    // The file: na ::100 active, ::101 expired, ::102 released; ta ::1:0:7 active; pd 2001:db8:100::/56
    // active. Each counts in the pool of its own type only.
    EXPECT_EQ(addresses, (std::map<std::string, double>{{"lan6|campus|active", 1},
                                                        {"lan6|campus|expired", 1},
                                                        {sn + "|" + sn + "|released", 1},
                                                        {sn + "|" + sn + "|untouched", 253},
                                                        {temp + "|" + sn + "|active", 1},
                                                        {temp + "|" + sn + "|untouched", 0x1p32 - 1}}));
    // The delegated /56 lies in the dhcpd.conf prefix pool, which leaves 16 - 1 = 15; the
    // configured 2001:db8:200::/48 pool stays fully untouched.
    EXPECT_EQ(prefixes,
              (std::map<std::string, double>{
                  {"pd|pd|untouched", 65536}, {sn + "|" + sn + "|active", 1}, {sn + "|" + sn + "|untouched", 15}}));
    // Only active addresses count as used: lan6 has 1 of 2 = 0.5, the released address gives 0,
    // and the temporary pool gives 1 / 2^32.
    EXPECT_EQ(Family(s, "dhcpd_leases_pool_used_ratio"),
              (std::map<std::string, double>{{"lan6|campus", 0.5}, {sn + "|" + sn, 0}, {temp + "|" + sn, 0x1p-32}}));
    // Expired and released addresses count as free: lan6 has 2 - 1 = 1, and the subnet pool 253 +
    // 1 = 254.
    EXPECT_EQ(Family(s, "dhcpd_leases_pool_free_addresses"),
              (std::map<std::string, double>{{"lan6|campus", 1}, {sn + "|" + sn, 254}, {temp + "|" + sn, 0x1p32 - 1}}));
  }
}

}  // namespace
