// What a read keeps of the lease file besides its blocks: size, server version, failover states.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collector/dhcpd_info.hpp"
#include "lease_files.hpp"

namespace collector {
namespace {

using lease_files::ScratchDir;

// A side with its state and the Unix second its date should read as.
FailoverSide Side(std::string state, std::int64_t since) { return {std::move(state), Instant::FromUnix(since)}; }

// Each case reads one file and checks the version, the failover peers and the size; the expected
// seconds follow the dates in the text, so 11:00:00 reads 3600 after 10:00:00, and an epoch date
// gives the number itself.
TEST(FileFacts, ServerVersionAndFailoverStates) {
  struct Case {
    const char* what;
    std::string file;
    std::string version;
    std::vector<FailoverPeer> failover;
  };
  // The second case shows peer a kept in the place of its first block but with the last block's
  // states, peer state read as the partner's side, and the carriage return left out of the
  // version. In the third an mclt of 0 stays while -1 is dropped.
  const Case cases[] = {
      {"as dhcpd 4.4.3 writes them",
       "# The format of this file is documented in the dhcpd.leases(5) manual page.\n"
       "# This lease file was written by isc-dhcp-4.4.3\n\n"
       "failover peer \"dhcp-failover\" state {\n"
       "  my state normal at 1 2025/01/06 10:00:00;\n"
       "  partner state normal at 1 2025/01/06 10:00:05;\n"
       "  mclt 3600;\n"
       "}\n",
       "4.4.3",
       {{"dhcp-failover", Side("normal", 1736157600), Side("normal", 1736157605), 3600}}},
      {"the manual's peer state, epoch times, and the last block of each peer",
       "# This lease file was written by isc-dhcp-4.4.3-P1\r\n"
       "failover peer \"a\" state {\n  my state normal at 1 2025/01/06 10:00:00;\n  peer state normal at 1 2025/01/06 "
       "10:00:00;\n}\n"
       "failover peer \"b\" state {\n  my state recover at epoch 1736157600;\n}\n"
       "lease 10.0.0.1 {\n  binding state free;\n}\n"
       "failover peer \"a\" state {\n\tmy state communications-interrupted at 1 2025/01/06 11:00:00;\r\n"
       "\tpartner state unknown-state at 1 2025/01/06 11:00:00;\n}\n",
       "4.4.3-P1",
       {{"a", Side("communications-interrupted", 1736161200), Side("unknown-state", 1736161200), std::nullopt},
        {"b", Side("recover", 1736157600), std::nullopt, std::nullopt}}},
      {"a date that does not read leaves the time unset; a side without its semicolon is left out, an mclt too",
       "failover peer \"a\" state {\n  my state partner-down at someday;\n  partner state normal\n  mclt 5\n}\n"
       "failover peer \"b\" state {\n  mclt 0;\n}\nfailover peer \"c\" state {\n  mclt -1;\n}\n",
       "",
       {{"a", FailoverSide{"partner-down", Instant::Unset()}, std::nullopt, std::nullopt},
        {"b", std::nullopt, std::nullopt, 0},
        {"c", std::nullopt, std::nullopt, std::nullopt}}},
      {"a block cut off by a lease block, and lines inside lease blocks, count for nothing",
       "failover peer \"a\" state {\n  my state normal at 1 2025/01/06 10:00:00;\n"
       "lease 10.0.0.1 {\n  binding state free;\n}\n"
       "lease 10.0.0.2 {\n# This lease file was written by isc-dhcp-9\n"
       "failover peer \"b\" state {\n  my state normal at 1 2025/01/06 10:00:00;\n}\n",
       "",
       {}},
      {"only the first version line, only its own words",
       "#  This lease file was written by isc-dhcp-1\n# This lease file was written by isc-dhcp-4.1-ESV-R16  \n"
       "# This lease file was written by isc-dhcp-4.4.3\n",
       "4.1-ESV-R16",
       {}},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh store per case over the same path, which Write fills with that case's text.
    DHCPDInfo info(dir.Write("dhcpd.leases", c.file));
    ASSERT_TRUE(info.Read().has_value());
    const LeaseFileFacts& f = info.GetFileFacts();
    EXPECT_EQ(f.server_version, c.version);
    EXPECT_EQ(f.failover, c.failover);
    // The size counts every byte, carriage returns included.
    EXPECT_EQ(f.size_bytes, static_cast<std::int64_t>(c.file.size()));
  }
}

TEST(FileFacts, ReplacedByEveryReadThatOpensTheFileKeptByOneThatDoesNot) {
  ScratchDir dir;
  const std::string path = dir.Write("dhcpd.leases",
                                     "# This lease file was written by isc-dhcp-4.4.3\n"
                                     "failover peer \"a\" state {\n  my state normal at epoch 1736157600;\n}\n"
                                     "lease 10.0.0.1 {\n  binding state free;\n");
  DHCPDInfo info(path);
  ASSERT_TRUE(info.Read().has_value());
  const LeaseFileFacts first = info.GetFileFacts();
  // The last lease block has no closing brace, which the facts count as one unterminated block.
  EXPECT_EQ(first.skipped.unterminated, 1);
  ASSERT_EQ(std::remove(path.c_str()), 0);
  // With the file gone the read fails, and the facts of the last good read stay.
  EXPECT_FALSE(info.Read().has_value());
  EXPECT_EQ(info.GetFileFacts(), first);
  dir.Write("dhcpd.leases", "lease 10.0.0.1 {\n  binding state free;\n}\n");
  ASSERT_TRUE(info.Read().has_value());
  LeaseFileFacts want;
  // 17 bytes for the lease line, 22 for the state line and 2 for the brace make 41; no version,
  // failover state or skipped block carries over.
  want.size_bytes = 41;
  EXPECT_EQ(info.GetFileFacts(), want);
  // Summarize hands the same facts out with the scrape's other figures.
  EXPECT_EQ(info.Summarize(Instant::Now()).file, info.GetFileFacts());
}

}  // namespace
}  // namespace collector
