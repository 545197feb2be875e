#include "exporter/options.hpp"

#include <gtest/gtest.h>

namespace {

// The command line is decoded once: --dhcpd.subnets into its items, the rest as written.
TEST(DecodeOptions, TypesTheCommandLineOnce) {
  exporter::CommandLine line;
  line.leases_file = "/tmp/x.leases";
  line.test_mode = true;
  line.subnets = "10.0.0.0/24=10.0.0.10-10.0.0.20,bad";
  line.config = "/etc/t.yaml";
  line.listen_addresses = {"127.0.0.1:9", "[::1]:9"};
  line.telemetry_path = "/m";
  line.debug = true;
  const exporter::Options o = exporter::DecodeOptions(line);
  EXPECT_EQ(o.lease_source.leases_file, "/tmp/x.leases");
  EXPECT_TRUE(o.lease_source.test_mode);
  ASSERT_EQ(o.lease_source.subnets.size(), 2u);
  EXPECT_EQ(o.lease_source.subnets[0].subnet, "10.0.0.0/24");
  EXPECT_EQ(o.lease_source.subnets[0].range_start, "10.0.0.10");
  EXPECT_EQ(o.lease_source.subnets[0].range_end, "10.0.0.20");
  EXPECT_EQ(o.lease_source.subnets[1].fault, metrics::SubnetItem::Fault::kNotAnAssignment);
  EXPECT_EQ(o.front.config, "/etc/t.yaml");
  EXPECT_EQ(o.front.listen_addresses, (std::vector<std::string>{"127.0.0.1:9", "[::1]:9"}));
  EXPECT_EQ(o.front.telemetry_path, "/m");
  EXPECT_EQ(o.front.log_level, logger::Level::kDebug);
  // Without the option: no items at all, not one empty item.
  EXPECT_TRUE(exporter::DecodeOptions(exporter::CommandLine{}).lease_source.subnets.empty());
}

// --debug means debug whatever --log.level says; otherwise --log.level names the threshold.
TEST(DecodeOptions, LogLevelAndFormat) {
  struct Case {
    bool debug;
    std::string level;
    std::string format;
    logger::Level want_level;
    logger::Format want_format;
  };
  const Case cases[] = {
      {false, "info", "logfmt", logger::Level::kInfo, logger::Format::kLogfmt},
      {false, "debug", "json", logger::Level::kDebug, logger::Format::kJson},
      {false, "warn", "logfmt", logger::Level::kWarning, logger::Format::kLogfmt},
      {false, "error", "json", logger::Level::kError, logger::Format::kJson},
      {true, "error", "logfmt", logger::Level::kDebug, logger::Format::kLogfmt},
      {true, "info", "json", logger::Level::kDebug, logger::Format::kJson},
  };
  for (const Case& c : cases) {
    exporter::CommandLine line;
    line.debug = c.debug;
    line.log_level = c.level;
    line.log_format = c.format;
    const exporter::Options o = exporter::DecodeOptions(line);
    EXPECT_EQ(o.front.log_level, c.want_level) << c.level << " debug=" << c.debug;
    EXPECT_EQ(o.front.log_format, c.want_format) << c.format;
  }
}

// The options' addresses, unless they are the default alone; the option's web configuration file
// over the configuration file's.
TEST(ChooseFront, OptionsOverTheFile) {
  exporter::Config config;
  config.Address = "10.0.0.5";
  config.Port = 9100;
  config.web.config_file = "/etc/file-web.yml";
  struct Case {
    std::vector<std::string> addresses;
    std::string web_flag;
    std::vector<std::string> want_addresses;
    std::string want_web;
  };
  const Case cases[] = {
      {{":8090"}, "", {"10.0.0.5:9100"}, "/etc/file-web.yml"},
      {{}, "", {"10.0.0.5:9100"}, "/etc/file-web.yml"},
      {{"127.0.0.1:1"}, "/etc/flag-web.yml", {"127.0.0.1:1"}, "/etc/flag-web.yml"},
      {{":8090", "127.0.0.1:1"}, "", {":8090", "127.0.0.1:1"}, "/etc/file-web.yml"},
      {{"127.0.0.1:1", "[::1]:2"}, "/w.yml", {"127.0.0.1:1", "[::1]:2"}, "/w.yml"},
  };
  for (const Case& c : cases) {
    exporter::FrontOptions front;
    front.listen_addresses = c.addresses;
    front.web_config_file = c.web_flag;
    EXPECT_EQ(exporter::ChooseListenAddresses(front, config), c.want_addresses) << c.addresses.size() << " addresses";
    EXPECT_EQ(exporter::ChooseWebConfigFile(front, config), c.want_web) << c.web_flag;
  }
}

}  // namespace
