/*
 * Checks what Read makes of DHCP server configuration text held in a MemorySource: the pools with
 * their names, shared networks, subnets, typed ranges, permits and failover peers, the declared
 * peers, per-subnet counts of fixed addresses, and the list of files it opened. Each test fills
 * the source by path and calls Read with the main file's path. It asserts that the result holds a
 * value before using it, and prints the error text otherwise. Pool lists are compared through
 * Summaries, one string per pool: its name, its shared network in brackets, its subnet, then its
 * ranges. An empty subnet leaves nothing before the colon.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "dhcpconf/memory_source.hpp"
#include "dhcpconf/read.hpp"
#include "pool_summary.hpp"

namespace dhcpconf {
namespace {

using testing::Summaries;

// A configuration as a site writes it: global options, a key, classes with many subclasses, a plain subnet, a
// shared network with pools and a pool at its own level, a group, event hooks, and DHCPv6 subnets.
constexpr std::string_view kSiteConf = R"(# dhcpd.conf
option domain-name "example.org";
option domain-name-servers ns1.example.org, ns2.example.org;
default-lease-time 600; max-lease-time 7200;
authoritative;

key "omapi-key" {
  algorithm hmac-md5;
  secret "c2HcrcN4RFQnAYScvZKkrQLar6FiwWFbcy==";
}

class "voip" {
  match if substring (option vendor-class-identifier, 0, 4) = "SIPp";
}
subclass "voip" 1:00:11:22:33:44:55;
subclass "voip" "name with ; { and # inside" { option routers 10.0.0.254; }

subnet 10.0.0.0 netmask 255.255.255.0 {
  option routers 10.0.0.1;
  range 10.0.0.10 10.0.0.100;
  range dynamic-bootp 10.0.0.200;
}

shared-network "campus" {
  option domain-name "campus.example.org";
  subnet 192.168.1.0 netmask 255.255.255.0 {
    option routers 192.168.1.1;
    pool {
      allow members of "voip";
      range 192.168.1.10 192.168.1.49;
      range 192.168.1.60 192.168.1.99;
    }
    pool {
      deny members of "voip";
      range 192.168.1.150 192.168.1.120;  # written high to low
    }
  }
  subnet 192.168.2.0 netmask 255.255.254.0 { option routers 192.168.2.1; }
  pool {
    failover peer "pair";
    range 192.168.2.10 192.168.3.200;
  }
  host printer { hardware ethernet 00:11:22:33:44:66; fixed-address 192.168.1.5; }
}

group {
  Subnet 172.16.0.0 NETMASK 255.255.0.0 {
    pool { range 172.16.2.1 172.16.2.254; }
    RANGE 172.16.1.1 172.16.1.254;
  }
}

on commit {
  set clip = binary-to-ascii(10, 8, ".", leased-address);
  if exists agent.circuit-id { log(info, concat("{", clip)); } else { log(info, "}"); }
}

subnet6 2001:db8:1::/64 {
  range6 2001:db8:1::100 2001:DB8:1:0::1ff;
  range6 2001:db8:1:0:8000::/65 temporary;
  prefix6 2001:db8:100:: 2001:db8:1ff:: /56;
}
subnet6 2001:db8:2::/48 {
  pool6 { range6 2001:0db8:0002::/64; }
}
)";

// Pools come out in the order they first appear in the file, so in the group the pool block,
// opened before the direct RANGE, is listed as pool1 ahead of pool0. Keywords match in any case,
// and the key, the classes with their subclasses, the host and the on-commit hook add no pools.
// Version 6 addresses are printed in lowercase with zeros compressed, so 2001:DB8:1:0::1ff reads
// 2001:db8:1::1ff and 2001:0db8:0002:: reads 2001:db8:2::.
TEST(Read, SiteConfigurationGivesEveryPoolInFileOrder) {
  MemorySource files;
  files.Put("dhcpd.conf", std::string(kSiteConf));
  const auto snap = Read(files, "dhcpd.conf");
  ASSERT_TRUE(snap) << snap.error().text();
  const std::vector<std::string> want = {
      "10.0.0.0/24 [10.0.0.0/24] 10.0.0.0/24: 10.0.0.10-10.0.0.100",
      "10.0.0.0/24/bootp [10.0.0.0/24] 10.0.0.0/24: bootp 10.0.0.200-10.0.0.200",
      "192.168.1.0/24/pool1 [campus] 192.168.1.0/24: 192.168.1.10-192.168.1.49, 192.168.1.60-192.168.1.99",
      "192.168.1.0/24/pool2 [campus] 192.168.1.0/24: 192.168.1.120-192.168.1.150",
      "campus/pool1 [campus] 192.168.2.0/23: 192.168.2.10-192.168.3.200",
      "172.16.0.0/16/pool1 [172.16.0.0/16] 172.16.0.0/16: 172.16.2.1-172.16.2.254",
      "172.16.0.0/16/pool0 [172.16.0.0/16] 172.16.0.0/16: 172.16.1.1-172.16.1.254",
      "2001:db8:1::/64 [2001:db8:1::/64] 2001:db8:1::/64: 2001:db8:1::100-2001:db8:1::1ff",
      "2001:db8:1::/64/temporary [2001:db8:1::/64] 2001:db8:1::/64: temporary 2001:db8:1:0:8000::/65",
      "2001:db8:1::/64 [2001:db8:1::/64] 2001:db8:1::/64: pd 2001:db8:100::-2001:db8:1ff:: /56",
      "2001:db8:2::/48 [2001:db8:2::/48] 2001:db8:2::/48: 2001:db8:2::/64",
  };
  EXPECT_EQ(Summaries(snap->pools), want);
  // With no include statement, the main file is the only one opened.
  ASSERT_EQ(snap->files.size(), 1u);
  EXPECT_EQ(snap->files[0].path, "dhcpd.conf");
}

TEST(Read, RangesCarryTheirPlaceAndParsedEnds) {
  MemorySource files;
  files.Put("dhcpd.conf", std::string(kSiteConf));
  const auto snap = Read(files, "dhcpd.conf");
  ASSERT_TRUE(snap) << snap.error().text();
  ASSERT_EQ(snap->pools.size(), 11u);

  // Lines count from 1 at the first line of the text. A pool of direct ranges takes the line of
  // the first direct range in its declaration, while each range keeps its own line, so the bootp
  // pool reports 20 though its only range is on 21.
  const Pool& plain = snap->pools[0];
  EXPECT_EQ(plain.file, "dhcpd.conf");
  EXPECT_EQ(plain.line, 20);  // the first direct range
  EXPECT_EQ(plain.type, PoolType::kV4);
  ASSERT_EQ(plain.ranges.size(), 1u);
  EXPECT_FALSE(plain.ranges[0].dynamic_bootp);
  EXPECT_TRUE(plain.ranges[0].low.is_v4);
  EXPECT_EQ(plain.ranges[0].low.V4(), 0x0A00000Au);
  EXPECT_EQ(plain.ranges[0].high.V4(), 0x0A000064u);
  const Pool& bootp = snap->pools[1];
  EXPECT_EQ(bootp.line, 20);  // the declaration's place
  EXPECT_EQ(bootp.type, PoolType::kV4);
  EXPECT_EQ(bootp.ranges[0].line, 21);
  EXPECT_TRUE(bootp.ranges[0].dynamic_bootp);

  const Pool& reversed = snap->pools[3];
  EXPECT_EQ(reversed.line, 33);  // the pool block
  EXPECT_EQ(reversed.ranges[0].line, 35);
  EXPECT_EQ(reversed.ranges[0].low.V4(), 0xC0A80178u);

  // Pools 7 to 9 are the three statements of the first subnet6, one each of na, ta and pd. Like
  // direct v4 ranges, they all take the line of that subnet's first range6.
  const PoolType types[] = {PoolType::kNa, PoolType::kTa, PoolType::kPd};
  for (std::size_t i = 0; i < 3; ++i) {
    const Pool& v6 = snap->pools[7 + i];
    EXPECT_EQ(v6.type, types[i]);
    EXPECT_EQ(v6.line, 59);
    ASSERT_EQ(v6.ranges.size(), 1u);
    for (const Range& r : v6.ranges) EXPECT_FALSE(r.low.is_v4 || r.high.is_v4);
  }
  EXPECT_EQ(snap->pools[7].ranges[0].kind, RangeKind::kV6);
  const Range& temporary = snap->pools[8].ranges[0];
  EXPECT_EQ(temporary.kind, RangeKind::kV6Temporary);
  // A temporary block keeps its written length and a computed last address. 2001:db8:1:0:8000::/65
  // leaves 63 host bits, all of which are set above the 8000, giving ffff in each of the last four
  // groups.
  EXPECT_EQ(temporary.prefix_length, 65);
  EXPECT_EQ(temporary.last, "2001:db8:1:0:ffff:ffff:ffff:ffff");
  const Range& prefixes = snap->pools[9].ranges[0];
  EXPECT_EQ(prefixes.kind, RangeKind::kV6Prefix);
  EXPECT_EQ(prefixes.delegated_length, 56);
  // prefix6 gives its ends as two addresses, so no block length applies and prefix_length is -1;
  // the delegated length is kept apart.
  EXPECT_EQ(prefixes.prefix_length, -1);
}

// A temporary pool gets /temporary only beside an address pool of the same declaration. range6
// with a bare prefix and temporary means the /64 starting there, and a single address is a range
// of one. prefix6 accepts the slash either apart from or joined to the length.
TEST(Read, NamesAndNumbersPools) {
  struct Case {
    std::string_view name, conf;
    std::vector<std::string> pools;
  };
  // These cases fix the naming rules. A declaration holding one pool uses the bare subnet or
  // shared-network name. With more, blocks are numbered pool1, pool2 in file order, all direct
  // ranges join one pool0, and a block without ranges takes no number. Shared-network pools are
  // numbered per name across every declaration of it, and they take a subnet only when their
  // ranges fall in a single declared subnet. Direct dynamic-bootp ranges form a pool whose name is
  // the direct pool's name plus /bootp, while inside a block they stay with the block.
  const Case cases[] = {
      {"one pool block is named by its subnet",
       "subnet 10.1.0.0 netmask 255.255.0.0 { pool { range 10.1.0.1 10.1.0.9; } }",
       {"10.1.0.0/16 [10.1.0.0/16] 10.1.0.0/16: 10.1.0.1-10.1.0.9"}},
      {"blocks are numbered from 1 in file order",
       "subnet 10.1.0.0 netmask 255.255.0.0 { pool { range 10.1.0.1; } pool { range 10.1.0.2; } }",
       {"10.1.0.0/16/pool1 [10.1.0.0/16] 10.1.0.0/16: 10.1.0.1-10.1.0.1",
        "10.1.0.0/16/pool2 [10.1.0.0/16] 10.1.0.0/16: 10.1.0.2-10.1.0.2"}},
      {"direct ranges are pool0 wherever they stand, as one pool",
       "subnet 10.1.0.0 netmask 255.255.0.0 { range 10.1.0.1; pool { range 10.1.0.2; } range 10.1.0.3; }",
       {"10.1.0.0/16/pool0 [10.1.0.0/16] 10.1.0.0/16: 10.1.0.1-10.1.0.1, 10.1.0.3-10.1.0.3",
        "10.1.0.0/16/pool1 [10.1.0.0/16] 10.1.0.0/16: 10.1.0.2-10.1.0.2"}},
      {"a block without ranges takes no number",
       "subnet 10.1.0.0 netmask 255.255.0.0 { pool { deny unknown-clients; } pool { range 10.1.0.2; } }",
       {"10.1.0.0/16 [10.1.0.0/16] 10.1.0.0/16: 10.1.0.2-10.1.0.2"}},
      {"subnets and shared networks without ranges give nothing",
       "shared-network empty { subnet 10.1.0.0 netmask 255.255.0.0 { option routers 10.1.0.1; } pool { } }",
       {}},
      {"shared-network pools are numbered per name, across declarations",
       "shared-network lab { pool { range 10.1.0.1; } }\n"
       "shared-network \"lab\" { subnet 10.1.0.0 netmask 255.255.0.0 { } pool { range 10.1.0.2; } }",
       {"lab/pool1 [lab] : 10.1.0.1-10.1.0.1", "lab/pool2 [lab] 10.1.0.0/16: 10.1.0.2-10.1.0.2"}},
      {"a shared-network pool across two subnets has no subnet",
       "shared-network lab { subnet 10.1.0.0 netmask 255.255.255.0 { } subnet 10.1.1.0 netmask 255.255.255.0 { }\n"
       "  pool { range 10.1.0.5 10.1.0.9; range 10.1.1.5; } pool { range 10.1.0.250 10.1.1.5; } }",
       {"lab/pool1 [lab] : 10.1.0.5-10.1.0.9, 10.1.1.5-10.1.1.5", "lab/pool2 [lab] : 10.1.0.250-10.1.1.5"}},
      {"groups nest and stay transparent, named or not",
       "group { group \"g\" { shared-network sn { group { subnet 10.1.0.0 netmask 255.255.0.0 {\n"
       "  group { range 10.1.0.1; } } } } } }",
       {"10.1.0.0/16 [sn] 10.1.0.0/16: 10.1.0.1-10.1.0.1"}},
      {"netmask 0.0.0.0 and 255.255.255.255",
       "subnet 0.0.0.0 netmask 0.0.0.0 { range 0.0.0.1; } subnet 10.9.9.9 netmask 255.255.255.255 { range 10.9.9.9; }",
       {"0.0.0.0/0 [0.0.0.0/0] 0.0.0.0/0: 0.0.0.1-0.0.0.1",
        "10.9.9.9/32 [10.9.9.9/32] 10.9.9.9/32: 10.9.9.9-10.9.9.9"}},
      {"range6 with a single address; range6 PREFIX temporary is the /64 there",
       "subnet6 2001:db8::/64 { range6 2001:db8::5; range6 2001:db8:0:0:: temporary; }",
       {"2001:db8::/64 [2001:db8::/64] 2001:db8::/64: 2001:db8::5-2001:db8::5",
        "2001:db8::/64/temporary [2001:db8::/64] 2001:db8::/64: temporary 2001:db8::/64"}},
      {"a declaration of temporary addresses alone is named as it is",
       "subnet6 2001:db8::/48 { range6 2001:db8:0:1:: temporary; prefix6 2001:db8:100:: 2001:db8:100:: /56; }",
       {"2001:db8::/48 [2001:db8::/48] 2001:db8::/48: temporary 2001:db8:0:1::/64",
        "2001:db8::/48 [2001:db8::/48] 2001:db8::/48: pd 2001:db8:100::-2001:db8:100:: /56"}},
      {"a subnet's direct dynamic-bootp ranges are a pool of their own, a pool block's are the block's",
       "subnet 10.1.0.0 netmask 255.255.0.0 { range dynamic-bootp 10.1.0.1; range 10.1.0.2; range 10.1.0.3;\n"
       "  pool { range dynamic-bootp 10.1.1.1; range 10.1.1.2; } }\n"
       "subnet 10.2.0.0 netmask 255.255.0.0 { range dynamic-bootp 10.2.0.1 10.2.0.9; }",
       {"10.1.0.0/16/pool0 [10.1.0.0/16] 10.1.0.0/16: 10.1.0.2-10.1.0.2, 10.1.0.3-10.1.0.3",
        "10.1.0.0/16/pool0/bootp [10.1.0.0/16] 10.1.0.0/16: bootp 10.1.0.1-10.1.0.1",
        "10.1.0.0/16/pool1 [10.1.0.0/16] 10.1.0.0/16: bootp 10.1.1.1-10.1.1.1, 10.1.1.2-10.1.1.2",
        "10.2.0.0/16 [10.2.0.0/16] 10.2.0.0/16: bootp 10.2.0.1-10.2.0.9"}},
      {"pool6 blocks are named like pool blocks; prefix6 with '/' apart or joined",
       "shared-network v6 { subnet6 2001:db8::/64 {\n"
       "  pool6 { range6 2001:db8::100 2001:db8::1ff; } pool6 { prefix6 2001:db8:8000:: 2001:db8:80ff:: / 60; } } }",
       {"2001:db8::/64/pool1 [v6] 2001:db8::/64: 2001:db8::100-2001:db8::1ff",
        "2001:db8::/64/pool2 [v6] 2001:db8::/64: pd 2001:db8:8000::-2001:db8:80ff:: /60"}},
      {"comments and blank statements anywhere",
       "subnet 10.1.0.0 # a comment with { and \"\n netmask 255.255.0.0 {;; range #x\n 10.1.0.1 ; } ;",
       {"10.1.0.0/16 [10.1.0.0/16] 10.1.0.0/16: 10.1.0.1-10.1.0.1"}},
  };
  // A fresh source per case keeps one case's file from reaching the next; the case name is printed
  // with any failure to tell the rows apart.
  for (const Case& c : cases) {
    MemorySource files;
    files.Put("dhcpd.conf", std::string(c.conf));
    const auto snap = Read(files, "dhcpd.conf");
    ASSERT_TRUE(snap) << c.name << ": " << snap.error().text();
    EXPECT_EQ(Summaries(snap->pools), c.pools) << c.name;
  }
}

// Relative include paths resolve against the directory of the file holding the statement:
// conf.d/classes.conf from /etc/dhcp/dhcpd.conf, and pool-ranges.conf from inside conf.d, while
// /srv/v6/ranges is used as written. Included text counts as if it stood where the include is, so
// a file holding only range lines fills the pool block around it.
TEST(Read, IncludedFilesStandInPlaceOfTheirStatement) {
  MemorySource files;
  files.Put("/etc/dhcp/dhcpd.conf",
            "include \"conf.d/classes.conf\";\n"
            "shared-network office {\n"
            "  include \"conf.d/office-subnets.conf\";\n"
            "}\n"
            "subnet6 2001:db8::/64 { include \"/srv/v6/ranges\"; }\n");
  files.Put("/etc/dhcp/conf.d/classes.conf", "class \"a\" { match hardware; }\nsubclass \"a\" 1:2:3:4:5:6:7;\n");
  files.Put("/etc/dhcp/conf.d/office-subnets.conf",
            "subnet 10.2.0.0 netmask 255.255.255.0 {\n"
            "  pool {\n"
            "    include \"pool-ranges.conf\";\n"
            "  }\n"
            "}\n");
  files.Put("/etc/dhcp/conf.d/pool-ranges.conf", "# ranges\nrange 10.2.0.10 10.2.0.20;\nrange 10.2.0.30;\n");
  files.Put("/srv/v6/ranges", "range6 2001:db8::10 2001:db8::20;\n");
  const auto snap = Read(files, "/etc/dhcp/dhcpd.conf");
  ASSERT_TRUE(snap) << snap.error().text();
  EXPECT_EQ(Summaries(snap->pools),
            (std::vector<std::string>{"10.2.0.0/24 [office] 10.2.0.0/24: 10.2.0.10-10.2.0.20, 10.2.0.30-10.2.0.30",
                                      "2001:db8::/64 [2001:db8::/64] 2001:db8::/64: 2001:db8::10-2001:db8::20"}));
  const Pool& office = snap->pools[0];
  EXPECT_EQ(office.file, "/etc/dhcp/conf.d/office-subnets.conf");
  EXPECT_EQ(office.line, 2);
  EXPECT_EQ(office.ranges[1].file, "/etc/dhcp/conf.d/pool-ranges.conf");
  EXPECT_EQ(office.ranges[1].line, 3);
  std::vector<std::string> paths;
  // Each file is listed once, in the order it was first opened, main file first, including a file
  // that adds no pools.
  for (const FileStamp& f : snap->files) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/etc/dhcp/dhcpd.conf", "/etc/dhcp/conf.d/classes.conf",
                                             "/etc/dhcp/conf.d/office-subnets.conf",
                                             "/etc/dhcp/conf.d/pool-ranges.conf", "/srv/v6/ranges"}));
}

// Each include statement is parsed anew, so both pool blocks get the range from r, but files names
// each path once: two entries, main.conf and r.
TEST(Read, OneFileIncludedTwiceIsReadTwiceAndListedOnce) {
  MemorySource files;
  files.Put("main.conf",
            "subnet 10.3.0.0 netmask 255.255.255.0 { pool { include \"r\"; } }\n"
            "subnet 10.4.0.0 netmask 255.255.255.0 { pool { include \"r\"; } }\n");
  files.Put("r", "range 10.3.0.1;");
  const auto snap = Read(files, "main.conf");
  ASSERT_TRUE(snap) << snap.error().text();
  // dhcpd itself would refuse a range outside its subnet; the reader reports what is written.
  EXPECT_EQ(Summaries(snap->pools),
            (std::vector<std::string>{"10.3.0.0/24 [10.3.0.0/24] 10.3.0.0/24: 10.3.0.1-10.3.0.1",
                                      "10.4.0.0/24 [10.4.0.0/24] 10.4.0.0/24: 10.3.0.1-10.3.0.1"}));
  EXPECT_EQ(snap->files.size(), 2u);
}

TEST(Read, LargeClassFilesAreSkippedWithoutMistakingTheirText) {
  // Subclass bodies and names full of what would otherwise be declarations.
  std::string conf = "class \"c\" { match substring(option agent.remote-id, 0, 6); }\n";
  for (int i = 0; i < 20000; ++i) {
    conf += "subclass \"c\" \"id-" + std::to_string(i) + " range 10.0.0.1; }\";\n";
    if (i % 1000 == 0) conf += "subclass \"c\" 1:2:3 { option routers 10.0.0.1; pool { range 10.9.9.9; } }\n";
  }
  conf += "subnet 10.5.0.0 netmask 255.255.255.0 { range 10.5.0.1 10.5.0.2; }\n";
  MemorySource files;
  files.Put("dhcpd.conf", conf);
  const auto snap = Read(files, "dhcpd.conf");
  ASSERT_TRUE(snap) << snap.error().text();
  ASSERT_EQ(snap->pools.size(), 1u);
  EXPECT_EQ(snap->pools[0].ranges[0].line, 20022);
}

// Each pool's failover peer as dhcpd assigns it, and this server's side of each declared peer.
TEST(Read, FailoverPeersAndThePoolsTheyServe) {
  MemorySource files;
  files.Put("dhcpd.conf", R"(failover peer "north" {
  primary;
  address 10.0.0.1; port 647;
  peer address 10.0.0.2;
  peer port 647;
  max-response-delay 30;
  mclt 1800;
  split 128;
  load balance max seconds 3;
}
failover peer "south" { secondary; address 10.0.1.1; peer address 10.0.1.2; }
failover peer "north" state { my state normal at 1 2025/01/06 10:00:00; partner state normal at 1 2025/01/06 10:00:00; }
shared-network campus {
  subnet 10.0.0.0 netmask 255.255.255.0 {
    pool { range 10.0.0.10 10.0.0.19; }
  }
  failover peer "north";
  subnet 10.0.2.0 netmask 255.255.255.0 {
    range 10.0.2.10 10.0.2.19;
    pool { range 10.0.2.100 10.0.2.119; }
    pool { no failover peer; range 10.0.2.200 10.0.2.209; }
    pool { failover peer "south"; range 10.0.2.210 10.0.2.219; }
  }
  pool { range 10.0.2.220 10.0.2.229; }
}
shared-network west {
  failover peer "west-pair" { secondary; mclt 60; }
  subnet 10.0.3.0 netmask 255.255.255.0 { pool { range 10.0.3.10 10.0.3.19; } }
}
subnet 10.0.1.0 netmask 255.255.255.0 {
  pool { failover peer "south"; range 10.0.1.10 10.0.1.19; }
}
subnet6 2001:db8::/64 { pool6 { range6 2001:db8::100 2001:db8::1ff; } }
)");
  // A failover peer statement in a shared network reaches only the pools opened after it. A pool's
  // own statement replaces the inherited one, and no failover peer clears it.
  const auto snap = Read(files, "dhcpd.conf");
  ASSERT_TRUE(snap) << snap.error().text();
  std::vector<std::string> got;
  // Each row joins the name, the type's text and the peer, so a pool without a peer ends in a
  // trailing space.
  for (const Pool& p : snap->pools)
    got.push_back(p.name + " " + std::string(PoolTypeName(p.type)) + " " + p.failover_peer);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "10.0.0.0/24 ipv4 ",             // opened before its shared-network named a peer
                     "10.0.2.0/24/pool0 ipv4 ",       // direct ranges: dhcpd gives their pool no peer
                     "10.0.2.0/24/pool1 ipv4 north",  // inherited
                     "10.0.2.0/24/pool2 ipv4 ",       // no failover peer
                     "10.0.2.0/24/pool3 ipv4 south",  // its own
                     "campus/pool1 ipv4 north",       // at shared-network level, inherited too
                     "10.0.3.0/24 ipv4 west-pair",    // a peer declared in the shared-network serves it
                     "10.0.1.0/24 ipv4 south",
                     "2001:db8::/64 na ",
                 }));
  // Peers are listed in declaration order. The north statement that gives state adds no entry,
  // while a peer declared inside a shared network does count. Role follows primary or secondary,
  // and mclt stays empty when not written.
  ASSERT_EQ(snap->failover_peers.size(), 3u);
  const FailoverPeerDecl& north = snap->failover_peers[0];
  EXPECT_EQ(north.name, "north");
  EXPECT_EQ(north.role, FailoverPeerDecl::Role::kPrimary);
  EXPECT_EQ(north.mclt, 1800);
  EXPECT_EQ(north.line, 1);
  const FailoverPeerDecl& south = snap->failover_peers[1];
  EXPECT_EQ(south.role, FailoverPeerDecl::Role::kSecondary);
  EXPECT_EQ(south.mclt, std::nullopt);
  EXPECT_EQ(snap->failover_peers[2].name, "west-pair");
  EXPECT_EQ(snap->failover_peers[2].mclt, 60);
}

TEST(Read, PermitLinesOfPoolsAndOfTheirOwnMaking) {
  MemorySource files;
  files.Put("dhcpd.conf", R"(subnet 10.0.0.0 netmask 255.255.255.0 {
  deny unknown-clients;
  range 10.0.0.10 10.0.0.19;
  range dynamic-bootp 10.0.0.20 10.0.0.29;
  pool {
    ALLOW Members Of "voip";
    deny dynamic bootp clients;
    allow known-clients;
    deny after 4 2030/01/01 00:00:00;
    allow unauthenticated clients;
    range 10.0.0.100 10.0.0.109;
  }
}
subnet6 2001:db8::/64 { range6 2001:db8::100 2001:db8::1ff; pool6 { allow all clients; range6 2001:db8::/120; } }
)");
  // ALLOW Members Of is read as allow members of, while the quoted class name and the date stay as
  // written. The subnet's own deny unknown-clients reaches no pool. Pools of direct v4 ranges get
  // a fixed permit in its place, and the pool of direct range6 statements gets none.
  const auto snap = Read(files, "dhcpd.conf");
  ASSERT_TRUE(snap) << snap.error().text();
  std::vector<std::vector<std::string>> permits;
  for (const Pool& p : snap->pools) permits.push_back(p.permits);
  EXPECT_EQ(permits, (std::vector<std::vector<std::string>>{
                         {"deny dynamic bootp clients"},  // dhcpd's for plain direct ranges
                         {"allow all clients"},           // and for dynamic-bootp ones
                         {"allow members of \"voip\"", "deny dynamic bootp clients", "allow known-clients",
                          "deny after 4 2030/01/01 00:00:00", "allow unauthenticated clients"},
                         {},
                         {"allow all clients"},
                     }));
}

TEST(Read, FixedAddressesOfHostsPerSubnet) {
  MemorySource files;
  files.Put("dhcpd.conf", R"(host printer { hardware ethernet 00:11:22:33:44:66; fixed-address 10.0.0.5; }
shared-network campus {
  subnet 10.0.0.0 netmask 255.255.255.0 { range 10.0.0.100 10.0.0.200; }
  subnet 10.0.1.0 netmask 255.255.255.0 {
    host laptop-wired { hardware ethernet 00:11:22:33:44:01; fixed-address 10.0.1.7; }
    host laptop-wifi { hardware ethernet 00:11:22:33:44:02; fixed-address 10.0.1.7; }
  }
}
group {
  host "many" {
    fixed-address 10.0.0.6,10.0.1.8 , printer.example.org, 192.168.9.9;
    on commit { set x = "fixed-address 10.0.0.99;"; }
  }
}
subnet 10.0.0.128 netmask 255.255.255.128 { }
subnet6 2001:db8::/64 { }
host v6 { host-identifier option dhcp6.client-id 00:01:00:01; fixed-address6 2001:db8::5; }
include "more-hosts.conf";
)");
  files.Put("more-hosts.conf", "host h1 { fixed-address 10.0.0.200; }\nhost h2 { fixed-address 10.0.0.201; }\n");
  const auto snap = Read(files, "dhcpd.conf");
  ASSERT_TRUE(snap) << snap.error().text();
  std::vector<std::string> got;
  for (const SubnetFixedAddresses& f : snap->fixed_addresses) {
    got.push_back(f.subnet + " " + f.shared_network + " " + std::to_string(f.count));
  }
  // 10.0.0.200 and .201 lie in the more specific 10.0.0.128/25; 192.168.9.9 and the host name in no
  // subnet; one address written for two hosts counts once.
  EXPECT_EQ(got, (std::vector<std::string>{"10.0.0.0/24 campus 2", "10.0.1.0/24 campus 2",
                                           "10.0.0.128/25 10.0.0.128/25 2", "2001:db8::/64 2001:db8::/64 1"}));
}

}  // namespace
}  // namespace dhcpconf
