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
  line.listen_address = "127.0.0.1:9";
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
  EXPECT_EQ(o.front.listen_address, "127.0.0.1:9");
  EXPECT_EQ(o.front.telemetry_path, "/m");
  EXPECT_TRUE(o.front.debug);
  // Without the option: no items at all, not one empty item.
  EXPECT_TRUE(exporter::DecodeOptions(exporter::CommandLine{}).lease_source.subnets.empty());
}

}  // namespace
