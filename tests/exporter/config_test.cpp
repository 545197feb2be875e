/*
 * Tests loading the exporter's YAML configuration file: built-in defaults, every key, decode and
 * validation errors, warnings for unknown keys, pool and active-client settings, and read
 * failures. The fixture writes content to one file in a temporary directory. Its Load captures
 * standard error around loadConfigFile and keeps either the config with its converted settings, or
 * the error text and kind. Error texts are compared whole, so any change to a message or its
 * prefix breaks these cases. On failure nothing is logged, while success logs an info line naming
 * the path, followed by one warning per unknown key.
 */
#include "exporter/config.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "logger/logger.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// 168 hours, one week, the built-in maximum log age.
constexpr std::chrono::nanoseconds kWeek = std::chrono::hours(168);

class ConfigFile : public ::testing::Test {
 protected:
  // Every call writes the same file in the fixture's temporary directory, replacing what an
  // earlier case wrote.
  std::string Write(const std::string& content) { return dir_.Write("tarnwick.yaml", content); }

  // Fields start from the defaults and error stays empty unless loading fails, so a test can read
  // either side without first checking which case happened.
  struct Loaded {
    exporter::Config config = exporter::DefaultConfig();
    std::string error;  // empty on success
    base::ErrorKind kind = base::ErrorKind::kOther;
    std::string logged;  // standard error while loading
    exporter::Settings settings = exporter::DefaultSettings();
  };

  static Loaded Load(const std::string& path) {
    Loaded l;
    ::testing::internal::CaptureStderr();
    // Standard error is captured around this call alone, so logged holds only what loading wrote.
    auto loaded = exporter::loadConfigFile(path);
    l.logged = ::testing::internal::GetCapturedStderr();
    if (loaded) {
      l.config = loaded->config;
      // config is copied out before settings takes the result by move, so the copy never reads a
      // moved-from value.
      l.settings = std::move(*loaded);
    } else {
      l.error = loaded.error().text();
      l.kind = loaded.error().kind;
    }
    return l;
  }

  // The success line as the log ends with it. Every log line starts with a time, so tests compare
  // either the end of the output or the text from level= onward.
  static std::string SuccessLine(const std::string& path) {
    return "level=info msg=\"成功从 " + path + " 加载配置\"\n";
  }

  test_support::TempDir dir_;
};

// Values each field holds when no file sets them; zero time-outs and limits mean off.
void ExpectDefaults(const exporter::Config& c) {
  EXPECT_EQ(c.Address, "0.0.0.0");
  EXPECT_EQ(c.Port, 8090);
  EXPECT_EQ(c.MetricsPath, "/metrics");
  EXPECT_EQ(c.Logging.Level, "debug");
  EXPECT_EQ(c.Logging.LogPath, "/var/log/kelm-export/tarnwick.log");
  EXPECT_EQ(c.Logging.MaxSize, "10MB");
  EXPECT_EQ(c.Logging.MaxAge, kWeek);
  EXPECT_EQ(c.web.config_file, "");
  // Only the header time-out is on unless the file says otherwise.
  EXPECT_EQ(c.web.read_header_timeout, std::chrono::seconds(60));
  EXPECT_EQ(c.web.idle_timeout, std::chrono::nanoseconds(0));
  EXPECT_EQ(c.web.write_timeout, std::chrono::nanoseconds(0));
  EXPECT_EQ(c.web.max_requests, 0);
  EXPECT_EQ(c.web.max_connections, 0);
}

TEST(DefaultConfig, HoldsTheBuiltInValues) { ExpectDefaults(exporter::DefaultConfig()); }

// Durations use unit strings: 1h30m is 5400 s, 2m is 120 s and 1m30s is 90 s. Each web value is
// checked twice: in the config as written, and in settings.limits as converted for the server,
// where the limits are unsigned.
TEST_F(ConfigFile, FillsEveryKey) {
  const std::string path = Write(
      "# tarnwick\n"
      "log:\n"
      "  level: error\n"
      "  logPath: /tmp/x.log\n"
      "  maxSize: 20MB\n"
      "  maxAge: 1h30m\n"
      "address: 10.0.0.5\n"
      "port: 9100\n"
      "metricsPath: /custom\n"
      "web:\n"
      "  configFile: /etc/tarnwick/web.yml\n"
      "  readHeaderTimeout: 10s\n"
      "  idleTimeout: 2m\n"
      "  writeTimeout: 1m30s\n"
      "  maxRequests: 40\n"
      "  maxConnections: 16384\n");
  const Loaded l = Load(path);
  ASSERT_EQ(l.error, "");
  EXPECT_EQ(l.config.Address, "10.0.0.5");
  EXPECT_EQ(l.config.Port, 9100);
  EXPECT_EQ(l.config.MetricsPath, "/custom");
  EXPECT_EQ(l.config.Logging.Level, "error");
  EXPECT_EQ(l.config.Logging.LogPath, "/tmp/x.log");
  EXPECT_EQ(l.config.Logging.MaxSize, "20MB");
  EXPECT_EQ(l.config.Logging.MaxAge, std::chrono::seconds(5400));
  EXPECT_EQ(l.config.web.config_file, "/etc/tarnwick/web.yml");
  EXPECT_EQ(l.config.web.read_header_timeout, std::chrono::seconds(10));
  EXPECT_EQ(l.config.web.idle_timeout, std::chrono::seconds(120));
  EXPECT_EQ(l.config.web.write_timeout, std::chrono::seconds(90));
  EXPECT_EQ(l.config.web.max_requests, 40);
  EXPECT_EQ(l.config.web.max_connections, 16384);
  // Converted once for the server: the same values as its time-outs and limits.
  EXPECT_EQ(l.settings.limits.timeouts.read_header, std::chrono::seconds(10));
  EXPECT_EQ(l.settings.limits.timeouts.idle, std::chrono::seconds(120));
  EXPECT_EQ(l.settings.limits.timeouts.write, std::chrono::seconds(90));
  EXPECT_EQ(l.settings.limits.max_requests, 40u);
  EXPECT_EQ(l.settings.limits.max_connections, 16384u);
  EXPECT_TRUE(l.logged.ends_with(SuccessLine(path))) << l.logged;
  // The logging settings are kept, not applied.
  EXPECT_EQ(logger::GetLevel(), logger::Level::kInfo);
}

// Each case must load cleanly and keep metricsPath and the success line. An empty file or a lone
// comment keeps every default, while a key with no value or ~ sets the empty or zero value instead
// of keeping the default. 0x2382 is read as hex, giving 9090, and a bare maxAge of 3600 means 3600
// ns. A repeated top-level key keeps its last value.
TEST_F(ConfigFile, LoadsWithoutChangingTheRest) {
  struct Case {
    const char* content;
    const char* address;
    std::int64_t port;
    std::chrono::nanoseconds max_age;
  } cases[] = {
      {"", "0.0.0.0", 8090, kWeek},
      {"# nothing here\n", "0.0.0.0", 8090, kWeek},
      {"address:\nport: 8090\n", "", 8090, kWeek},
      {"address: ~\n", "", 8090, kWeek},
      {"address: \"::1\"\n", "::1", 8090, kWeek},
      {"port: 0x2382\n", "0.0.0.0", 9090, kWeek},
      {"log:\n  maxAge: 3600\n", "0.0.0.0", 8090, std::chrono::nanoseconds(3600)},
      {"log:\n  maxAge:\n", "0.0.0.0", 8090, std::chrono::nanoseconds(0)},
      {"log:\n", "0.0.0.0", 8090, kWeek},
      {"port: 1\nport: 2\n", "0.0.0.0", 2, kWeek},
  };
  // Each case rewrites the one file before loading it.
  for (const auto& c : cases) {
    const std::string path = Write(c.content);
    const Loaded l = Load(path);
    EXPECT_EQ(l.error, "") << c.content;
    EXPECT_EQ(l.config.Address, c.address) << c.content;
    EXPECT_EQ(l.config.Port, c.port) << c.content;
    EXPECT_EQ(l.config.Logging.MaxAge, c.max_age) << c.content;
    EXPECT_EQ(l.config.MetricsPath, "/metrics") << c.content;
    EXPECT_TRUE(l.logged.ends_with(SuccessLine(path))) << c.content << l.logged;
  }
}

// Decode and validation errors fail the whole file. Each message starts with the same prefix,
// followed by the parser's text with line numbers or by the rule broken, and nothing is logged.
// Several unmarshal errors are all listed, in file order. Under web, a bare number for a time-out
// is refused with a hint naming the units, while log.maxAge still takes one as nanoseconds.
// Negative limits and time-outs are refused by name.
TEST_F(ConfigFile, DecodeErrors) {
  struct Case {
    const char* content;
    const char* error;
  } cases[] = {
      {"address: 10.0.0.5\nport: \"9100\"\n",
       "解析配置文件失败: yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `9100` into int64"},
      {"log:\n  maxAge: 7d\n",
       "解析配置文件失败: yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `7d` into time.Duration"},
      {"log: verbose\nport: true\n",
       "解析配置文件失败: yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!str `verbose` into logger.Config\n"
       "  line 2: cannot unmarshal !!bool `true` into int64"},
      {"- address: x\n",
       "解析配置文件失败: yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into exporter.Config"},
      {"metricsPath: [/a]\n",
       "解析配置文件失败: yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string"},
      {"port: [9100\n", "解析配置文件失败: yaml: line 1: did not find expected ',' or ']'"},
      {"address: x\n\tport: 1\n", "解析配置文件失败: yaml: line 2: found a tab character that violates indentation"},
      {"\x7F"
       "ELF\x02\x01\x01",
       "解析配置文件失败: yaml: line 1: control characters are not allowed"},
      {"web:\n  maxRequests: -1\n", "解析配置文件失败: web.maxRequests must not be negative"},
      {"web:\n  readHeaderTimeout: -5s\n", "解析配置文件失败: web.readHeaderTimeout must not be negative"},
      {"web:\n  maxConnections: 10\n  writeTimeout: -1ns\n", "解析配置文件失败: web.writeTimeout must not be negative"},
      {"web:\n  idleTimeout: soon\n",
       "解析配置文件失败: yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `soon` into time.Duration"},
      // Under web: a misspelt key would drop TLS or a limit, a repeated one hide the first.
      {"address: 127.0.0.1\nweb:\n  confgFile: /etc/tarnwick/web.yml\n",
       "解析配置文件失败: yaml: unmarshal errors:\n  line 3: field confgFile not found in type exporter.WebConfig"},
      {"web:\n  configFile: /etc/a.yml\n  configFile: /etc/b.yml\n",
       "解析配置文件失败: yaml: unmarshal errors:\n  line 3: field configFile already set in type exporter.WebConfig"},
      {"web:\n  configFile: /etc/a.yml\nport: 9100\nweb:\n  maxRequests: 4\n",
       "解析配置文件失败: yaml: unmarshal errors:\n  line 4: field web already set in type exporter.Config"},
      {"web: {maxConnections: 10, tls: on}\nactiveClient: {enabled: false}\n",
       "解析配置文件失败: yaml: unmarshal errors:\n  line 1: field tls not found in type exporter.WebConfig"},
      // A time-out without a unit: nanoseconds are never what is meant there.
      {"web:\n  readHeaderTimeout: 60\n",
       "解析配置文件失败: yaml: unmarshal errors:\n  line 2: duration 60 has no unit: write 60s for seconds (units: "
       "ns, us, ms, s, m, h)"},
      {"web:\n  idleTimeout: 90s\n  writeTimeout: 2.5\n",
       "解析配置文件失败: yaml: unmarshal errors:\n  line 3: duration 2.5 has no unit: write 2.5s for seconds (units: "
       "ns, us, ms, s, m, h)"},
  };
  for (const auto& c : cases) {
    const Loaded l = Load(Write(c.content));
    EXPECT_EQ(l.error, c.error) << c.content;
    // On failure not even the success line is written.
    EXPECT_EQ(l.logged, "") << c.content;
  }
}

// Unknown keys outside web: are passed over as before, each named with its line after the success
// line; a bare 0 is still a time-out turned off.
TEST_F(ConfigFile, UnknownKeysWarnAfterTheSuccessLine) {
  struct Case {
    const char* content;
    std::vector<std::string> warnings;
  } cases[] = {
      {"port: 9100\nactiveClient:\n  enabled: false\n", {"activeClient（第 2 行）"}},
      {"unknown: 1\nother:\n  nested: [a, b]\n", {"unknown（第 1 行）", "other（第 2 行）"}},
      {"log:\n  levle: error\nactiveClients:\n  limt: 5\n", {"log.levle（第 2 行）", "activeClients.limt（第 4 行）"}},
      {"pools:\n  - name: a\n    ranges: [10.0.0.0/24]\n    rnages: [10.0.1.0/24]\n", {"pools[0].rnages（第 4 行）"}},
      {"web:\n  readHeaderTimeout: 0\n  idleTimeout: 1m\n", {}},
  };
  for (const auto& c : cases) {
    const std::string path = Write(c.content);
    const Loaded l = Load(path);
    ASSERT_EQ(l.error, "") << c.content;
    std::string after = SuccessLine(path);
    // The expected output is the success line first, then one warning per key.
    for (const std::string& w : c.warnings) after += "level=warning msg=\"忽略配置文件中未知的键 " + w + "\"\n";
    // Each line starts with its time: compare what follows it.
    std::string fields;
    // Keeps each line from level= on, dropping the leading time so the comparison does not depend
    // on the clock.
    for (std::size_t at = 0; at < l.logged.size();) {
      const std::size_t end = l.logged.find('\n', at);
      const std::string line = l.logged.substr(at, end - at + 1);
      fields += line.substr(line.find("level="));
      at = end + 1;
    }
    EXPECT_EQ(fields, after) << c.content;
  }
}

// Ranges are written as first-last or as CIDR blocks, and prefixes as a block or span followed by
// the delegated length. lan6 carries both ranges and prefixes, so it becomes an address pool and a
// prefix pool of one name, which moves lan6-temporary to index 4.
TEST_F(ConfigFile, PoolsDhcpdConfigAndActiveClients) {
  const std::string path = Write(
      "pools:\n"
      "  - name: office\n"
      "    sharedNetwork: campus\n"
      "    subnet: 10.0.0.0/24\n"
      "    ranges: [\"10.0.0.10-10.0.0.200\", \"10.0.1.0/25\"]\n"
      "  - name: lab\n"
      "    ranges:\n"
      "      - 10.9.0.0/30\n"
      "  - name: lan6\n"
      "    subnet: 2001:db8:6::/64\n"
      "    ranges: [\"2001:db8:6::100-2001:db8:6::1ff\", \"2001:db8:6:0:2::/80\"]\n"
      "    prefixes: [\"2001:db8:8000::/40 /56\", \"2001:db8:6100::-2001:db8:6100:f00:: /56\"]\n"
      "  - name: lan6-temporary\n"
      "    ranges: [\"2001:db8:6:0:1::/80\"]\n"
      "    temporary: true\n"
      "dhcpdConfig: /etc/dhcp/dhcpd.conf\n"
      "dhcpd6LeasesFile: /var/lib/dhcp/dhcpd6.leases\n"
      "activeClients:\n"
      "  enabled: false\n"
      "  limit: 5000\n");
  const Loaded l = Load(path);
  ASSERT_EQ(l.error, "");
  ASSERT_EQ(l.config.pools.size(), 4u);
  EXPECT_EQ(l.config.pools[0].name, "office");
  EXPECT_EQ(l.config.pools[0].shared_network, "campus");
  EXPECT_EQ(l.config.pools[0].subnet, "10.0.0.0/24");
  EXPECT_EQ(l.config.pools[0].ranges, (std::vector<std::string>{"10.0.0.10-10.0.0.200", "10.0.1.0/25"}));
  EXPECT_EQ(l.config.dhcpd_config, "/etc/dhcp/dhcpd.conf");
  EXPECT_FALSE(l.config.active_clients.enabled);
  EXPECT_EQ(l.config.active_clients.limit, 5000);

  // ScrapeSettingsOf converts the config again, and its result must agree with the settings the
  // load already made.
  const auto settings = exporter::ScrapeSettingsOf(l.config);
  ASSERT_TRUE(settings.has_value());
  // The load converted them once already: the same pools.
  ASSERT_EQ(l.settings.scrape.pools.size(), settings->pools.size());
  EXPECT_EQ(l.settings.scrape.pools[3].range_texts, settings->pools[3].range_texts);
  // lan6 makes an address pool and a prefix pool of its name; lan6-temporary a pool of temporary addresses.
  ASSERT_EQ(settings->pools.size(), 5u);
  EXPECT_EQ(settings->pools[2].type, collector::PoolType::kNa);
  ASSERT_EQ(settings->pools[2].v6_ranges.size(), 2u);
  // 2001:db8:6:0:2::/80 spans 2^(128-80) = 2^48 addresses, compared against the floating literal
  // 0x1p48.
  EXPECT_EQ(settings->pools[2].v6_ranges[1].size(), 0x1p48);
  // A pool with a subnet and no shared network takes the subnet text as its shared network, the
  // prefix pool included.
  EXPECT_EQ(settings->pools[2].shared_network, "2001:db8:6::/64");
  EXPECT_EQ(settings->pools[3].type, collector::PoolType::kPd);
  EXPECT_EQ(settings->pools[3].name, "lan6");
  EXPECT_EQ(settings->pools[3].range_texts,
            (std::vector<std::string>{"2001:db8:8000::/40 /56", "2001:db8:6100::-2001:db8:6100:f00:: /56"}));
  ASSERT_EQ(settings->pools[3].prefixes.size(), 2u);
  // 2001:db8:8000::/40 cut into /56 prefixes gives 2^16 = 65536. 2001:db8:6100:: to
  // 2001:db8:6100:f00:: steps the byte that ends at bit 56 from 0x00 to 0x0f, adding 16 prefixes.
  EXPECT_EQ(settings->pools[3].prefixes[0].count() + settings->pools[3].prefixes[1].count(), 65536 + 16);
  EXPECT_EQ(settings->pools[3].shared_network, "2001:db8:6::/64");
  EXPECT_EQ(settings->pools[4].type, collector::PoolType::kTa);
  EXPECT_EQ(settings->pools[4].v6_ranges[0].size(), 0x1p48);
  EXPECT_EQ(settings->pools[0].ranges,
            (std::vector<collector::AddressRange>{{0x0A00000A, 0x0A0000C8}, {0x0A000100, 0x0A00017F}}));
  // Without a shared network or subnet, the pool is its own shared network.
  EXPECT_EQ(settings->pools[1].shared_network, "lab");
  EXPECT_EQ(settings->pools[1].source, collector::PoolSource::kConfig);
  EXPECT_EQ(settings->dhcpd_config, "/etc/dhcp/dhcpd.conf");
  EXPECT_EQ(settings->active_clients.limit, 5000);
  EXPECT_EQ(settings->dhcpd6_leases_file, "/var/lib/dhcp/dhcpd6.leases");

  // Without the keys: no pools, no dhcpd.conf, every client published.
  const Loaded none = Load(Write("port: 9100\n"));
  const auto defaults = exporter::ScrapeSettingsOf(none.config);
  ASSERT_TRUE(defaults.has_value());
  EXPECT_TRUE(defaults->pools.empty());
  EXPECT_EQ(defaults->dhcpd_config, "");
  EXPECT_EQ(defaults->dhcpd6_leases_file, "");
  EXPECT_TRUE(defaults->active_clients.enabled);
  EXPECT_EQ(defaults->active_clients.limit, 0);
}

// Bad pools, activeClients or dhcpdConfig values fail the whole load with nothing logged. Shape
// errors come from the decoder, which shortens long scalars with an ellipsis. Content checks name
// the pool's index and name, then the range text at fault. A prefix range needs a delegated length
// no shorter than its block, and one pool may not mix IPv4 ranges with IPv6 ranges or prefixes.
TEST_F(ConfigFile, BadPoolsAndActiveClientsFailTheWholeFile) {
  struct Case {
    const char* content;
    const char* error;
  } cases[] = {
      {"pools: office\n",
       "解析配置文件失败: yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `office` into "
       "[]exporter.PoolConfig"},
      {"pools:\n  name: office\n",
       "解析配置文件失败: yaml: unmarshal errors:\n  line 2: cannot unmarshal !!map into []exporter.PoolConfig"},
      {"pools:\n  - name: office\n    ranges: 10.0.0.1-10.0.0.9\n",
       "解析配置文件失败: yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `10.0.0....` into []string"},
      {"pools:\n  - [office]\n",
       "解析配置文件失败: yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into exporter.PoolConfig"},
      {"activeClients:\n  enabled: sometimes\n",
       "解析配置文件失败: yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `sometimes` into bool"},
      {"activeClients:\n  limit: \"10\"\n",
       "解析配置文件失败: yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `10` into int64"},
      {"activeClients:\n  limit: -1\n", "解析配置文件失败: activeClients.limit must not be negative"},
      {"dhcpdConfig: [a, b]\n",
       "解析配置文件失败: yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string"},
      {"pools:\n  - name: a\n    ranges: [10.0.0.9-10.0.0.1]\n",
       "解析配置文件失败: pools[0]: pool \"a\": range \"10.0.0.9-10.0.0.1\": first address after last"},
      {"pools:\n  - name: a\n    ranges: [10.0.0.1/24]\n",
       "解析配置文件失败: pools[0]: pool \"a\": range \"10.0.0.1/24\": bits set past the prefix"},
      {"pools:\n  - name: a\n    ranges: [10.0.0.0/24]\n  - name: b\n    ranges: [10.0.0.256-10.0.1.2]\n",
       "解析配置文件失败: pools[1]: pool \"b\": range \"10.0.0.256-10.0.1.2\": bad address"},
      {"pools:\n  - name: a\n    subnet: 10.0.0.0/33\n    ranges: [10.0.0.0/24]\n",
       "解析配置文件失败: pools[0]: pool \"a\": subnet \"10.0.0.0/33\": bad CIDR block"},
      {"pools:\n  - name: empty\n    ranges: []\n", "解析配置文件失败: pools[0]: pool \"empty\": no ranges"},
      {"pools:\n  - ranges: [10.0.0.0/24]\n", "解析配置文件失败: pools[0]: a pool needs a name"},
      {"pools:\n  - name: pd\n    prefixes: 2001:db8:8000::/40 /56\n",
       "解析配置文件失败: yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `2001:db...` into []string"},
      {"pools:\n  - name: pd\n    prefixes: [\"2001:db8:8000::/40\"]\n",
       "解析配置文件失败: pools[0]: pool \"pd\": prefix range \"2001:db8:8000::/40\": no delegated length"},
      {"pools:\n  - name: pd\n    prefixes: [\"2001:db8:8000::/40 /32\"]\n",
       "解析配置文件失败: pools[0]: pool \"pd\": prefix range \"2001:db8:8000::/40 /32\": delegated length shorter "
       "than the block"},
      {"pools:\n  - name: a6\n    ranges: [\"2001:db8::1ff-2001:db8::100\"]\n",
       "解析配置文件失败: pools[0]: pool \"a6\": range \"2001:db8::1ff-2001:db8::100\": first address after last"},
      {"pools:\n  - name: mix\n    ranges: [10.0.0.0/24, \"2001:db8::/64\"]\n",
       "解析配置文件失败: pools[0]: pool \"mix\": IPv4 and IPv6 ranges in one pool"},
      {"pools:\n  - name: mix\n    ranges: [10.0.0.0/24]\n    prefixes: [\"2001:db8:8000::/40 /56\"]\n",
       "解析配置文件失败: pools[0]: pool \"mix\": IPv4 and IPv6 ranges in one pool"},
  };
  for (const auto& c : cases) {
    const Loaded l = Load(Write(c.content));
    EXPECT_EQ(l.error, c.error) << c.content;
    EXPECT_EQ(l.logged, "") << c.content;
  }
}

// Read failures carry their own prefix and name the operation, open or read, along with the path
// and the reason; nothing is logged for them.
TEST_F(ConfigFile, ReadErrorsNameTheOperationPathAndReason) {
  const std::string missing = dir_.Path("missing.yaml");
  Loaded l = Load(missing);
  EXPECT_EQ(l.error, "读取配置文件失败: open " + missing + ": no such file or directory");
  EXPECT_EQ(l.logged, "");
  ExpectDefaults(l.config);
  // Only a missing file lets the run go on with the defaults.
  EXPECT_EQ(l.kind, base::ErrorKind::kNotFound);

  // A directory opens but fails on read, and neither it nor a parse error is reported as not
  // found.
  l = Load(dir_.path().string());
  EXPECT_EQ(l.error, "读取配置文件失败: read " + dir_.path().string() + ": is a directory");
  EXPECT_EQ(l.logged, "");
  EXPECT_NE(l.kind, base::ErrorKind::kNotFound);
  EXPECT_NE(Load(Write("port: [\n")).kind, base::ErrorKind::kNotFound);

  // A file without end is refused instead of filling memory.
  l = Load("/dev/zero");
  EXPECT_EQ(l.error, "读取配置文件失败: read /dev/zero: file too large");
}

}  // namespace
