#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collector/lease.hpp"
#include "collector/lease_arena.hpp"

namespace collector {
namespace {

// A record packs the texts dhcpd writes in one form and holds every other as written; whichever it
// does, each text reads back exactly as written.
TEST(Lease, TextsReadBackAsWrittenPackedOrHeld) {
  struct Case {
    std::string ip;
    std::string hardware;
    std::string state;
  };
  const std::string long_value(40000, 'h');
  const std::vector<Case> cases = {
      {"10.0.0.1", "00:11:22:33:44:55", "active"},        // all packed
      {"255.255.255.255", "ff:ff:ff:ff:ff:ff", "bootp"},  // the longest of each form
      {"0.0.0.0", "00:00:00:00:00:00", "abandoned"},
      {"10.0.0.01", "00:11:22:33:44:5F", "actives"},  // leading zero, upper case, no such state
      {"2001:db8::1", "1:2:3:4:5:6", "free "},        // IPv6, short pairs, a trailing blank
      {"10.0.0.1", "00:11:22:33:44:55:66", ""},       // seven pairs, no state
      {"10.0.0.1", "00-11-22-33-44-55", "reserved"},
      {"", "", "backup"},
  };
  for (const Case& c : cases) {
    LeaseSet set;
    std::vector<std::unique_ptr<char[]>> spare;
    LeaseArena arena(set, spare);
    std::string block = "lease " + c.ip + " { hardware ethernet " + c.hardware + "; client-hostname \"host\";";
    if (!c.state.empty()) block += " binding state " + c.state + ";";
    block += " }";
    const Lease& l = ParseLease(block, arena);
    SCOPED_TRACE(block);
    EXPECT_EQ(l.IP(), c.ip);
    EXPECT_EQ(l.HardwareAddress(), c.hardware);
    EXPECT_EQ(l.BindingState(), c.state);
    EXPECT_EQ(l.Hostname(), "host");
    EXPECT_EQ(l.IsNew(), c.state == "active");
  }
}

// A value may run over many lines up to its semicolon, past what 16-bit sizes can say; the record
// then keeps 32-bit sizes, and the texts before and after the long one stay in place.
TEST(Lease, TextsPastSixtyFourKiB) {
  LeaseSet set;
  std::vector<std::unique_ptr<char[]>> spare;
  LeaseArena arena(set, spare);
  const std::string hardware = std::string(40000, 'a') + " " + std::string(40000, 'b');
  const std::string block = "lease 10.0.0.9 { hardware ethernet " + hardware +
                            "; binding state expired; vendor-class-identifier \"v\"; client-hostname \"h\"; }";
  const Lease& first = ParseLease(block, arena);
  const Lease& second = ParseLease("lease 10.0.0.10 { hardware ethernet 0a:0b:0c:0d:0e:0f; }", arena);
  EXPECT_EQ(first.IP(), "10.0.0.9");
  EXPECT_EQ(first.HardwareAddress(), hardware);
  EXPECT_EQ(first.BindingState(), "expired");
  EXPECT_EQ(first.VendorClass(), "v");
  EXPECT_EQ(first.Hostname(), "h");
  EXPECT_EQ(second.IP(), "10.0.0.10");
  EXPECT_EQ(second.HardwareAddress(), "0a:0b:0c:0d:0e:0f");
  EXPECT_EQ(set.leases.size(), 2u);
}

// A copy of a written-out text is a text of its own, not a view of the one it was copied from.
TEST(LeaseText, CopiesStandAlone) {
  std::vector<LeaseText> texts;
  for (std::uint32_t a = 0; a < 64; ++a) texts.push_back(LeaseText::FromIPv4(0x0A000000 | a));
  for (std::uint32_t a = 0; a < 64; ++a) EXPECT_EQ(texts[a], "10.0.0." + std::to_string(a));
}

}  // namespace
}  // namespace collector
