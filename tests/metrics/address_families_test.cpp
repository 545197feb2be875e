// The per-address, pool and file families of a scrape: what the exporter publishes from one read,
// with pools from each source, the per-client switch and cap, and dhcpd.conf kept up to date.
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "collector/pool_table.hpp"
#include "metrics/dhcpd_metrics.hpp"
#include "prom/registry.hpp"
#include "sample_sink.hpp"
#include "support/temp_dir.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kStates[] = {"free",  "active", "expired",  "released", "abandoned",
                                   "reset", "backup", "reserved", "bootp"};

std::string LeaseTime(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

// A block in the given binding state ending at `ends` (0: "never").
std::string Block(const std::string& ip, const std::string& state, std::time_t ends, const std::string& extra = "") {
  return "lease " + ip + " {\n  starts 3 " + LeaseTime(std::time(nullptr) - 3600) + ";\n  ends " +
         (ends == 0 ? std::string("never") : "3 " + LeaseTime(ends)) + ";\n  binding state " + state +
         ";\n  next binding state free;\n" + extra + "}\n";
}

collector::Pool MakePool(std::string name, std::vector<std::string> ranges, std::string shared_network = "",
                         std::string subnet = "") {
  collector::PoolDefinition d;
  d.name = std::move(name);
  d.ranges = std::move(ranges);
  d.shared_network = std::move(shared_network);
  d.subnet = std::move(subnet);
  auto p = collector::CheckPool(std::move(d));
  EXPECT_TRUE(p.has_value());
  return p->front();
}

class AddressFamiliesTest : public ::testing::Test {
 protected:
  void Write(const std::string& text) { path_ = dir_.Write("dhcpd.leases", text); }

  // Sets up the store as the run sequence does: options first, then the configuration file's settings.
  void Start(const std::string& subnets = "", metrics::ScrapeSettings settings = {}) {
    source_ = std::make_shared<metrics::LeaseSource>();
    metrics::LeaseSourceOptions options;
    options.leases_file = path_;
    options.subnets = metrics::ParseSubnets(subnets);
    ::testing::internal::CaptureStderr();
    metrics::InitDHCPDInfo(*source_, options);
    metrics::ConfigureScrapes(*source_, std::move(settings));
    logged_ += ::testing::internal::GetCapturedStderr();
    metrics_ = std::make_shared<metrics::DHCPDMetrics>(source_);
    registry_ = std::make_unique<prom::Registry>();
    EXPECT_TRUE(registry_->Register(metrics_));
  }

  // One gather of a registry that holds only the collector: what a scrape publishes of it.
  SampleSink Scrape() {
    ::testing::internal::CaptureStderr();
    SampleSink sink = SampleSink::FromGathered(registry_->Gather());
    logged_ += ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(sink.errors, ::testing::IsEmpty());
    return sink;
  }

  // A pool's states, in the order of kStates then untouched.
  static std::vector<double> PoolStates(const SampleSink& s, const std::string& pool, const std::string& network) {
    const auto f = Family(s, "dhcpd_leases_pool_addresses");
    std::vector<double> out;
    for (const char* st : kStates) out.push_back(f.at(pool + "|" + network + "|" + st));
    out.push_back(f.at(pool + "|" + network + "|untouched"));
    return out;
  }

  test_support::TempDir dir_;
  std::string path_;
  std::time_t now_ = std::time(nullptr);
  std::string logged_;
  std::shared_ptr<metrics::LeaseSource> source_;
  std::shared_ptr<metrics::DHCPDMetrics> metrics_;
  std::unique_ptr<prom::Registry> registry_;
};

TEST_F(AddressFamiliesTest, AddressesAndPoolsByTheLastCompleteBlock) {
  Write(Block("10.0.0.10", "active", now_ + 3600) +  // renewed below: one address, two blocks
        Block("10.0.0.10", "active", now_ + 7200) + Block("10.0.0.11", "active", now_ - 60) +  // past its end: expired
        Block("10.0.0.12", "active", now_ + 3600) +                                            // released later
        Block("10.0.0.12", "released", now_ - 10) + Block("10.0.0.13", "abandoned", now_ + 86400) +
        Block("10.0.0.14", "backup", now_ - 10) +
        Block("10.0.0.20", "active", 0, "  dynamic-bootp;\n") +  // BOOTP: never ends; lies in both pools
        Block("10.0.0.31", "free", now_ - 10) +                  // in "lab", which takes it from the option's pool
        Block("10.0.9.1", "active", now_ + 3600) +               // in no pool
        "lease 10.0.0.300 {\n  binding state active;\n}\n" + Block("10.0.0.15", "active", now_ + 3600).substr(0, 60));
  // "office" is 10.0.0.10-10.0.0.29 (20 addresses); "lab", 10.0.0.16-10.0.0.31, keeps only .30 and
  // .31 of its own; the option's pool 10.0.0.30-10.0.0.33 comes after both and keeps .32 and .33.
  metrics::ScrapeSettings settings;
  settings.pools = {MakePool("office", {"10.0.0.10-10.0.0.19", "10.0.0.20 - 10.0.0.29"}, "campus", "10.0.0.0/24"),
                    MakePool("lab", {"10.0.0.16/28"})};
  Start("10.0.0.0/26=10.0.0.30-10.0.0.33", std::move(settings));
  const SampleSink s = Scrape();

  // Per address, the last complete block: .10, .20 (BOOTP) and 10.0.9.1 active, .11 past its end.
  const std::map<std::string, double> addresses = Family(s, "dhcpd_leases_addresses");
  EXPECT_EQ(addresses, (std::map<std::string, double>{{"free", 1},
                                                      {"active", 3},
                                                      {"expired", 1},
                                                      {"released", 1},
                                                      {"abandoned", 1},
                                                      {"reset", 0},
                                                      {"backup", 1},
                                                      {"reserved", 0},
                                                      {"bootp", 0}}));
  // The counts of blocks stay per block, the skipped ones included.
  EXPECT_EQ(s.Value("dhcpd_leases_stats_count"), 12);

  const auto info = Family(s, "dhcpd_leases_pool_info");
  EXPECT_EQ(info, (std::map<std::string, double>{
                      // failover_peer|permits|pool|ranges|shared_network|source|subnet|type: labels as
                      // gathered, in name order
                      {"||office|10.0.0.10-10.0.0.19,10.0.0.20 - 10.0.0.29|campus|config|10.0.0.0/24|ipv4", 1},
                      {"||lab|10.0.0.16/28|lab|config||ipv4", 1},
                      {"||10.0.0.0/26|10.0.0.30-10.0.0.33|10.0.0.0/26|option|10.0.0.0/26|ipv4", 1}}));
  EXPECT_EQ(Family(s, "dhcpd_leases_pool_size_addresses"),
            (std::map<std::string, double>{{"office|campus", 20}, {"lab|lab", 2}, {"10.0.0.0/26|10.0.0.0/26", 2}}));
  //                                               free active expired released abandoned reset backup reserved bootp
  //                                               untouched
  EXPECT_EQ(PoolStates(s, "office", "campus"), (std::vector<double>{0, 2, 1, 1, 1, 0, 1, 0, 0, 14}));
  EXPECT_EQ(PoolStates(s, "lab", "lab"), (std::vector<double>{1, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(PoolStates(s, "10.0.0.0/26", "10.0.0.0/26"), (std::vector<double>{0, 0, 0, 0, 0, 0, 0, 0, 0, 2}));
  EXPECT_EQ(Family(s, "dhcpd_leases_pool_used_ratio"),
            (std::map<std::string, double>{{"office|campus", 0.1}, {"lab|lab", 0}, {"10.0.0.0/26|10.0.0.0/26", 0}}));
  // office shows a backup share: a failover pool, and without a recorded peer counted as a primary's:
  // the free and untouched addresses are its, the backup one the peer's; the expired and released
  // ones wait for the peer, the abandoned one is no one's. The others: size - used - abandoned.
  EXPECT_EQ(Family(s, "dhcpd_leases_pool_free_addresses"),
            (std::map<std::string, double>{{"office|campus", 14}, {"lab|lab", 2}, {"10.0.0.0/26|10.0.0.0/26", 2}}));
  EXPECT_EQ(Family(s, "dhcpd_leases_pool_peer_free_addresses"), (std::map<std::string, double>{{"office|campus", 1}}));
  const auto outside = Family(s, "dhcpd_leases_addresses_outside_pools");
  EXPECT_EQ(outside.size(), 9u);
  EXPECT_EQ(outside.at("active"), 1);
  EXPECT_EQ(Family(s, "dhcpd_leases_skipped_blocks"),
            (std::map<std::string, double>{{"unterminated", 1}, {"bad_address", 1}, {"bad_state", 0}}));
  // Each overlap is logged once, when the pools are set, not per scrape.
  Scrape();
  for (const std::string overlap : {R"(pool \"office\" and pool \"lab\" share 10.0.0.16-10.0.0.19)",
                                    R"(pool \"lab\" and pool \"10.0.0.0/26\" share 10.0.0.30-10.0.0.31)"}) {
    EXPECT_THAT(logged_, HasSubstr("地址池重叠: " + overlap));
    EXPECT_EQ(logged_.find(overlap), logged_.rfind(overlap));
  }
}

TEST_F(AddressFamiliesTest, WithoutPoolsOnlyTheFileFamilies) {
  const std::string text =
      "# This lease file was written by isc-dhcp-4.4.3\n\n"
      "failover peer \"dhcp-failover\" state {\n"
      "  my state normal at 2 2026/01/06 10:00:00;\n"
      "  partner state communications-interrupted at 2 2026/01/06 10:00:05;\n}\n" +
      Block("10.0.0.1", "bogus", now_ + 60);
  Write(text);
  Start();
  const SampleSink s = Scrape();
  for (const char* family :
       {"dhcpd_leases_pool_info", "dhcpd_leases_pool_size_addresses", "dhcpd_leases_pool_addresses",
        "dhcpd_leases_pool_used_ratio", "dhcpd_leases_pool_free_addresses", "dhcpd_leases_addresses_outside_pools",
        "dhcpd_leases_pool_config_last_load_success", "dhcpd_leases_pool_config_last_load_timestamp_seconds"}) {
    EXPECT_TRUE(s.All(family).empty()) << family;
  }
  const auto addresses = Family(s, "dhcpd_leases_addresses");
  EXPECT_EQ(addresses.size(), 9u);
  for (const auto& [state, n] : addresses) EXPECT_EQ(n, 0) << state;
  EXPECT_EQ(s.Value("dhcpd_leases_file_size_bytes"), static_cast<double>(text.size()));
  EXPECT_EQ(Family(s, "dhcpd_leases_skipped_blocks").at("bad_state"), 1);
  EXPECT_EQ(Family(s, "dhcpd_leases_server_info"), (std::map<std::string, double>{{"4.4.3", 1}}));
  EXPECT_EQ(Family(s, "dhcpd_leases_failover_state"),
            (std::map<std::string, double>{{"dhcp-failover|my|normal", 1},
                                           {"dhcp-failover|partner|communications-interrupted", 1}}));
  EXPECT_EQ(Family(s, "dhcpd_leases_failover_state_change_timestamp_seconds"),
            (std::map<std::string, double>{{"dhcp-failover|my", 1767693600}, {"dhcp-failover|partner", 1767693605}}));
  // No "mclt" line: a primary wrote this file.
  EXPECT_EQ(Family(s, "dhcpd_leases_failover_role"), (std::map<std::string, double>{{"dhcp-failover|primary", 1}}));
  EXPECT_EQ(s.Value("dhcpd_leases_active_clients_truncated"), 0);
}

TEST_F(AddressFamiliesTest, ActiveClientsSwitchAndLimit) {
  // Three distinct clients; the renewal of the first repeats its labels and is one series.
  const std::string client_a = "  hardware ethernet 00:00:00:00:00:0a;\n  client-hostname \"a\";\n";
  Write(Block("10.0.0.1", "active", now_ + 3600, client_a) + Block("10.0.0.1", "active", now_ + 7200, client_a) +
        Block("10.0.0.2", "active", now_ + 3600) + Block("10.0.0.3", "active", now_ + 3600));
  struct Case {
    bool enabled;
    std::int64_t limit;
    std::size_t series;
    double truncated;
  } const cases[] = {
      {true, 0, 3, 0},                     // today's behaviour
      {true, 3, 3, 0},                     // at the limit: published
      {true, 2, 0, 1},                     // above it: left out, and said so
      {true, 1, 0, 1},  {false, 0, 0, 0},  // switched off: left out, nothing cut
      {false, 1, 0, 0},
  };
  for (const Case& c : cases) {
    metrics::ScrapeSettings settings;
    settings.active_clients = {c.enabled, c.limit};
    Start("", std::move(settings));
    const SampleSink s = Scrape();
    EXPECT_EQ(s.All("dhcpd_leases_active_client").size(), c.series) << c.enabled << " " << c.limit;
    EXPECT_EQ(s.Value("dhcpd_leases_active_clients_truncated"), c.truncated) << c.enabled << " " << c.limit;
    // The group's bookkeeping goes on either way.
    EXPECT_EQ(s.Value("dhcpd_leases_active_scrapes_total"), 1);
  }
}

TEST(SubnetOption, EachAddedEntryIsAPoolNamedByItsSubnetAndEachRefusalIsLoggedOnce) {
  struct Case {
    const char* text;
    std::vector<std::string> pools;   // name type range
    std::vector<std::string> logged;  // the warning and error lines, in part
  } const cases[] = {
      {"10.0.0.0/24=10.0.0.10-10.0.0.200", {"10.0.0.0/24 ipv4 10.0.0.10-10.0.0.200"}, {}},
      {"10.0.0.0/24=10.0.0.10-10.0.0.20,10.0.1.0/24=10.0.1.5-10.0.1.5",
       {"10.0.0.0/24 ipv4 10.0.0.10-10.0.0.20", "10.0.1.0/24 ipv4 10.0.1.5-10.0.1.5"},
       {}},
      // An IPv6 range forms a pool of addresses, as it would in pools:.
      {"2001:db8::/64=2001:db8::10-2001:db8::20", {"2001:db8::/64 na 2001:db8::10-2001:db8::20"}, {}},
      // Entries the set-up refuses are logged by it alone.
      {"10.0.0.0/24", {}, {"无效的子网配置"}},
      {"10.0.0.0/24=10.0.0.10", {}, {"无效的地址范围配置"}},
      {" 10.0.0.0/24=10.0.0.10-10.0.0.20", {}, {"添加子网失败"}},
      // An entry the set-up takes whose range is no range: once more, for the pool.
      {"10.0.0.0/24=10.0.0.20-10.0.0.10", {}, {"range \\\"10.0.0.20-10.0.0.10\\\": first address after last"}},
      {"10.0.0.0/24=start-end", {}, {"bad address"}},
  };
  for (const Case& c : cases) {
    collector::DHCPDInfo info("/nonexistent");
    ::testing::internal::CaptureStderr();
    const std::vector<collector::Pool> pools = metrics::AddSubnets(info, metrics::ParseSubnets(c.text));
    const std::string logged = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> got;
    for (const collector::Pool& p : pools) {
      EXPECT_EQ(p.source, collector::PoolSource::kOption);
      EXPECT_EQ(p.subnet, p.name);
      ASSERT_EQ(p.range_texts.size(), 1u);
      got.push_back(p.name + " " + std::string(collector::PoolTypeName(p.type)) + " " + p.range_texts[0]);
    }
    EXPECT_EQ(got, c.pools) << c.text;
    std::vector<std::string> lines;
    for (std::string_view rest = logged; !rest.empty();) {
      const std::size_t nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl);
      if (line.find("level=warn") != std::string_view::npos || line.find("level=error") != std::string_view::npos) {
        lines.emplace_back(line);
      }
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    ASSERT_EQ(lines.size(), c.logged.size()) << c.text << "\n" << logged;
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], HasSubstr(c.logged[i])) << c.text;
  }
}

class DhcpdConfigTest : public AddressFamiliesTest {
 protected:
  void WriteConf(const std::string& name, const std::string& text) {
    dir_.Write(name, text);
    // A rewrite within the same clock tick must still be seen as a change: the size differs in
    // every step of these tests, which the stamp compares too.
  }
  std::string Conf() const { return dir_.Path("dhcpd.conf"); }
};

TEST_F(DhcpdConfigTest, ReadAtStartReReadWhenChangedAndKeptWhenBroken) {
  Write(Block("10.1.0.10", "active", now_ + 3600) + Block("10.2.0.10", "active", now_ + 3600));
  WriteConf("dhcpd.conf",
            "key k { secret \"c2VjcmV0\"; }\ninclude \"more.conf\";\n"
            "subnet 10.1.0.0 netmask 255.255.255.0 { range 10.1.0.10 10.1.0.19; }\n");
  WriteConf("more.conf",
            "shared-network \"site\" {\n  subnet 10.2.0.0 netmask 255.255.255.0 {\n"
            "    pool { range 10.2.0.1 10.2.0.4; }\n    pool { range 10.2.0.8 10.2.0.15; }\n  }\n}\n");
  metrics::ScrapeSettings settings;
  settings.dhcpd_config = Conf();
  // A config pool over part of dhcpd.conf's first: the addresses count in the config pool.
  settings.pools = {MakePool("mine", {"10.1.0.10-10.1.0.11"})};
  Start("", std::move(settings));
  const SampleSink first = Scrape();
  EXPECT_EQ(first.Value("dhcpd_leases_pool_config_last_load_success"), 1);
  EXPECT_NEAR(first.Value("dhcpd_leases_pool_config_last_load_timestamp_seconds"), static_cast<double>(now_), 5);
  EXPECT_EQ(Family(first, "dhcpd_leases_pool_size_addresses"),
            (std::map<std::string, double>{{"mine|mine", 2},
                                           {"10.1.0.0/24|10.1.0.0/24", 8},
                                           {"10.2.0.0/24/pool1|site", 4},
                                           {"10.2.0.0/24/pool2|site", 8}}));
  EXPECT_EQ(Family(first, "dhcpd_leases_pool_info")
                .count("||10.2.0.0/24/pool2|10.2.0.8-10.2.0.15|site|dhcpd_conf|10.2.0.0/24|ipv4"),
            1u);
  EXPECT_EQ(PoolStates(first, "mine", "mine")[1], 1);
  EXPECT_EQ(PoolStates(first, "10.2.0.0/24/pool2", "site")[1], 1);

  // An included file changes: read again.
  WriteConf("more.conf", "subnet 10.2.0.0 netmask 255.255.255.0 { range 10.2.0.10 10.2.0.12; }\n");
  const SampleSink second = Scrape();
  EXPECT_EQ(Family(second, "dhcpd_leases_pool_size_addresses").at("10.2.0.0/24|10.2.0.0/24"), 3);
  EXPECT_EQ(second.Value("dhcpd_leases_pool_config_last_load_success"), 1);

  // Broken: the last good pools stay, the failure is reported and logged once, without the content.
  const std::string before = logged_;
  WriteConf("dhcpd.conf",
            "key k { secret \"c2VjcmV0\"; }\ninclude \"more.conf\";\n"
            "subnet 10.1.0.0 netmask 255.255.255.0 { range 10.1.0.10 10.1.0.300; }\n");
  const SampleSink broken = Scrape();
  const SampleSink still = Scrape();
  EXPECT_EQ(broken.Value("dhcpd_leases_pool_config_last_load_success"), 0);
  EXPECT_EQ(still.Value("dhcpd_leases_pool_config_last_load_success"), 0);
  EXPECT_EQ(still.Value("dhcpd_leases_pool_config_last_load_timestamp_seconds"),
            second.Value("dhcpd_leases_pool_config_last_load_timestamp_seconds"));
  EXPECT_EQ(Family(still, "dhcpd_leases_pool_size_addresses"), Family(second, "dhcpd_leases_pool_size_addresses"));
  const std::string log = logged_.substr(before.size());
  EXPECT_THAT(log, HasSubstr(Conf() + ":3: range: "));
  EXPECT_EQ(log.find("读取 dhcpd 配置失败"), log.rfind("读取 dhcpd 配置失败")) << log;
  EXPECT_THAT(logged_, Not(HasSubstr("c2VjcmV0")));
  EXPECT_THAT(logged_, Not(HasSubstr("10.1.0.300")));

  // Mended: read again.
  WriteConf("dhcpd.conf", "subnet 10.1.0.0 netmask 255.255.255.0 { range 10.1.0.10 10.1.0.29; }\n");
  const SampleSink mended = Scrape();
  EXPECT_EQ(mended.Value("dhcpd_leases_pool_config_last_load_success"), 1);
  EXPECT_EQ(Family(mended, "dhcpd_leases_pool_size_addresses"),
            (std::map<std::string, double>{{"mine|mine", 2}, {"10.1.0.0/24|10.1.0.0/24", 18}}));
}

TEST_F(DhcpdConfigTest, UnreadableAtStartReportsFailureWithoutPools) {
  Write(Block("10.1.0.10", "active", now_ + 3600));
  struct Case {
    const char* what;
    std::string main;
    std::string include;
  } const cases[] = {
      {"missing file", "", ""},
      {"include loop", "include \"dhcpd.conf\";\n", ""},
      {"missing include", "include \"nowhere.conf\";\n", ""},
      {"syntax error", "subnet 10.1.0.0 netmask 255.255.255.0 { range 10.1.0.10 10.1.0.19 }\n", ""},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(Conf());
    if (!c.main.empty()) WriteConf("dhcpd.conf", c.main);
    metrics::ScrapeSettings settings;
    settings.dhcpd_config = Conf();
    Start("", std::move(settings));
    const SampleSink s = Scrape();
    EXPECT_EQ(s.Value("dhcpd_leases_pool_config_last_load_success"), 0) << c.what;
    EXPECT_EQ(s.Value("dhcpd_leases_pool_config_last_load_timestamp_seconds"), 0) << c.what;
    EXPECT_TRUE(s.All("dhcpd_leases_pool_info").empty()) << c.what;
    // The lease figures go on.
    EXPECT_EQ(Family(s, "dhcpd_leases_addresses").at("active"), 1) << c.what;
  }
  // Once the file appears, the next scrape reads it.
  WriteConf("dhcpd.conf", "subnet 10.1.0.0 netmask 255.255.255.0 { range 10.1.0.10 10.1.0.19; }\n");
  const SampleSink s = Scrape();
  EXPECT_EQ(s.Value("dhcpd_leases_pool_config_last_load_success"), 1);
  EXPECT_EQ(Family(s, "dhcpd_leases_pool_used_ratio").at("10.1.0.0/24|10.1.0.0/24"), 0.1);
}

// A failover pair's secondary as an operator runs it: its side and its pools from dhcpd.conf, the
// state from its lease file. Each pool's free figure is what this server may hand out.
TEST_F(DhcpdConfigTest, FailoverSharesByTheRoleAndTheRecordedState) {
  WriteConf("dhcpd.conf",
            "failover peer \"pair\" {\n  secondary;\n  address 10.3.0.2;\n  peer address 10.3.0.1;\n}\n"
            "shared-network campus {\n"
            "  failover peer \"pair\";\n"
            "  subnet 10.3.0.0 netmask 255.255.255.0 {\n"
            "    range 10.3.0.40 10.3.0.49;\n"
            "    pool { deny dynamic bootp clients; range 10.3.0.10 10.3.0.29; }\n"
            "    host printer { hardware ethernet 00:11:22:33:44:55; fixed-address 10.3.0.5; }\n"
            "  }\n"
            "}\n"
            "host other { fixed-address 10.3.0.6, 10.9.9.9; }\n");
  // 10.3.0.10-29: 6 free (the primary's), 8 backup (this server's), 2 active, 1 expired, 1 released,
  // 1 abandoned, 1 reserved (the flag of dhcpd 4); the direct range has no failover.
  std::string leases;
  const auto state_block = [&](const std::string& my, std::time_t since) {
    return "failover peer \"pair\" state {\n  my state " + my + " at 3 " + LeaseTime(since) +
           ";\n  partner state normal at 3 " + LeaseTime(since - 600) + ";\n  mclt 60;\n}\n";
  };
  for (int i = 10; i < 16; ++i) leases += Block("10.3.0." + std::to_string(i), "free", now_ - 600);
  for (int i = 16; i < 24; ++i) leases += Block("10.3.0." + std::to_string(i), "backup", now_ - 600);
  leases += Block("10.3.0.24", "active", now_ + 600) + Block("10.3.0.25", "active", now_ + 600) +
            Block("10.3.0.26", "active", now_ - 60) + Block("10.3.0.27", "released", now_ - 60) +
            Block("10.3.0.28", "abandoned", now_ + 3600) + Block("10.3.0.29", "free", now_ - 600, "  reserved;\n") +
            Block("10.3.0.40", "abandoned", now_ + 3600);
  struct Case {
    const char* what;
    std::string state;
    double free;
    double peer_free;
  } const cases[] = {
      {"normal", state_block("normal", now_ - 3600), 8, 6},
      {"cut off from the primary: still its backup share alone", state_block("communications-interrupted", now_ - 3600),
       8, 6},
      {"partner-down within the mclt", state_block("partner-down", now_ - 30), 8, 6},
      {"partner-down past the mclt: both shares", state_block("partner-down", now_ - 3600), 14, 0},
      {"recovering: nothing", state_block("recover", now_ - 3600), 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(c.state + leases);
    metrics::ScrapeSettings settings;
    settings.dhcpd_config = Conf();
    Start("", std::move(settings));
    const SampleSink s = Scrape();
    EXPECT_EQ(Family(s, "dhcpd_leases_pool_free_addresses"),
              (std::map<std::string, double>{{"10.3.0.0/24/pool0|campus", 9}, {"10.3.0.0/24/pool1|campus", c.free}}));
    EXPECT_EQ(Family(s, "dhcpd_leases_pool_peer_free_addresses"),
              (std::map<std::string, double>{{"10.3.0.0/24/pool1|campus", c.peer_free}}));
    EXPECT_EQ(PoolStates(s, "10.3.0.0/24/pool1", "campus"), (std::vector<double>{6, 2, 1, 1, 1, 0, 8, 1, 0, 0}));
    EXPECT_EQ(Family(s, "dhcpd_leases_failover_role"), (std::map<std::string, double>{{"pair|secondary", 1}}));
    EXPECT_EQ(
        Family(s, "dhcpd_leases_pool_info"),
        (std::map<std::string, double>{
            {"|deny dynamic bootp clients|10.3.0.0/24/pool0|10.3.0.40-10.3.0.49|campus|dhcpd_conf|10.3.0.0/24|ipv4", 1},
            {"pair|deny dynamic bootp clients|10.3.0.0/24/pool1|10.3.0.10-10.3.0.29|campus|dhcpd_conf|10.3.0.0/24|ipv4",
             1}}));
    EXPECT_EQ(Family(s, "dhcpd_leases_fixed_addresses"), (std::map<std::string, double>{{"campus|10.3.0.0/24", 2}}));
  }
}

// Without dhcpd.conf the role comes from the lease file, and a configured pool with a backup share
// is served with the file's one peer.
TEST_F(AddressFamiliesTest, FailoverFromTheLeaseFileAlone) {
  std::string leases = "failover peer \"pair\" state {\n  my state communications-interrupted at 3 " +
                       LeaseTime(now_ - 3600) + ";\n  partner state normal at 3 " + LeaseTime(now_ - 7200) +
                       ";\n  mclt 3600;\n}\n";
  for (int i = 10; i < 14; ++i) leases += Block("10.4.0." + std::to_string(i), "free", now_ - 600);
  for (int i = 14; i < 20; ++i) leases += Block("10.4.0." + std::to_string(i), "backup", now_ - 600);
  leases += Block("10.5.0.10", "free", now_ - 600);
  Write(leases);
  metrics::ScrapeSettings settings;
  settings.pools = {MakePool("pair-pool", {"10.4.0.10-10.4.0.29"}), MakePool("alone", {"10.5.0.10-10.5.0.19"})};
  Start("", std::move(settings));
  const SampleSink s = Scrape();
  EXPECT_EQ(Family(s, "dhcpd_leases_failover_role"), (std::map<std::string, double>{{"pair|secondary", 1}}));
  // The secondary's share is its backup addresses; the free and untouched ones are the primary's.
  EXPECT_EQ(Family(s, "dhcpd_leases_pool_free_addresses"),
            (std::map<std::string, double>{{"pair-pool|pair-pool", 6}, {"alone|alone", 10}}));
  EXPECT_EQ(Family(s, "dhcpd_leases_pool_peer_free_addresses"),
            (std::map<std::string, double>{{"pair-pool|pair-pool", 14}}));
  EXPECT_EQ(Family(s, "dhcpd_leases_pool_info").count("pair||pair-pool|10.4.0.10-10.4.0.29|pair-pool|config||ipv4"),
            1u);
  EXPECT_TRUE(s.All("dhcpd_leases_fixed_addresses").empty()) << "no dhcpd.conf";
}

}  // namespace
