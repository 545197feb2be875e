// IPv6 pools: address and delegated-prefix ranges and their errors, sizes beyond 2^53, precedence
// and overlaps, lookups at the edges of the segments, and the per-pool figures of DHCPv6 bindings.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collector/dhcpd_info.hpp"
#include "collector/pool_table.hpp"
#include "collector/v6_pool_summary.hpp"
#include "lease_files.hpp"

using namespace std::literals;

namespace collector {
namespace {

using lease_files::ScratchDir;

// Turns an IPv6 text into a V6Number through its 16 network-order bytes. A text that inet_pton
// rejects records a test failure and leaves the bytes zero.
V6Number V6(const char* text) {
  std::array<std::uint8_t, 16> bytes{};
  EXPECT_EQ(::inet_pton(AF_INET6, text, bytes.data()), 1) << text;
  return V6NumberOf(bytes);
}

// All bits set, which is the value of ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff. The segment walk
// below uses it to see that the last segment reaches the top of the space.
constexpr V6Number kAllOnes = ~V6Number{0};

// Two forms are accepted: "first-last", with blanks allowed around the dash and at the ends, and a
// CIDR block, which runs from its network address to the address with all host bits set. Each
// error text is prefixed with the range text in quotes.
TEST(ParseV6Range, FormsAndErrors) {
  struct Case {
    std::string_view text;
    const char* first;
    const char* last;
    std::string_view error;  // empty when it reads
  };
  const Case cases[] = {
      {"2001:db8::100-2001:db8::1ff", "2001:db8::100", "2001:db8::1ff", ""},
      {" 2001:db8::1 - 2001:db8::1 ", "2001:db8::1", "2001:db8::1", ""},
      {"2001:db8:0:1::/64", "2001:db8:0:1::", "2001:db8:0:1:ffff:ffff:ffff:ffff", ""},
      {"2001:db8::7/128", "2001:db8::7", "2001:db8::7", ""},
      {"::/0", "::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", ""},
      {"::ffff:10.0.0.1-::ffff:10.0.0.9", "::ffff:10.0.0.1", "::ffff:10.0.0.9", ""},
      {"2001:db8::1ff-2001:db8::100", nullptr, nullptr,
       "range \"2001:db8::1ff-2001:db8::100\": first address after last"},
      {"2001:db8::g-2001:db8::1", nullptr, nullptr, "range \"2001:db8::g-2001:db8::1\": bad address"},
      {"2001:db8::1", nullptr, nullptr, "range \"2001:db8::1\": bad address"},
      {"2001:db8::1-10.0.0.1", nullptr, nullptr, "range \"2001:db8::1-10.0.0.1\": bad address"},
      {"fe80::1%eth0-fe80::2", nullptr, nullptr, "range \"fe80::1%eth0-fe80::2\": bad address"},
      {"2001:db8::/129", nullptr, nullptr, "range \"2001:db8::/129\": bad CIDR block"},
      {"2001:db8::/", nullptr, nullptr, "range \"2001:db8::/\": bad CIDR block"},
      {"2001:db8::1/64", nullptr, nullptr, "range \"2001:db8::1/64\": bits set past the prefix"},
      {"10.0.0.1-10.0.0.9", nullptr, nullptr, "range \"10.0.0.1-10.0.0.9\": not an IPv6 range"},
  };
  for (const Case& c : cases) {
    const auto got = ParseV6Range(c.text);
    if (c.error.empty()) {
      // gtest evaluates a streamed message only when the assertion fails, so error() is only
      // reached when got holds an error.
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().text();
      EXPECT_EQ(*got, (V6Range{V6(c.first), V6(c.last)})) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

// A prefix range is a block or a "low-high" pair, followed by a blank and "/LEN". Last is the
// start of the last delegated prefix, not the block's top address. Count: a /40 split into /56s
// gives 2^(56-40) = 65536. For 6100:: to 6100:f00:: at /56, the fourth group steps by 0x100, so
// 0xf00/0x100 + 1 = 16.
TEST(ParsePrefixRange, FormsCountsAndErrors) {
  struct Case {
    std::string_view text;
    const char* first;
    const char* last;
    int length;
    double count;
    std::string_view error;  // empty when it reads
  };
  const Case cases[] = {
      {"2001:db8:8000::/40 /56", "2001:db8:8000::", "2001:db8:80ff:ff00::", 56, 65536, ""},
      // prefix6 LOW HIGH /LEN: both ends count.
      {"2001:db8:6100::-2001:db8:6100:f00:: /56", "2001:db8:6100::", "2001:db8:6100:f00::", 56, 16, ""},
      {" 2001:db8:6100:: - 2001:db8:6100:f00::\t/56 ", "2001:db8:6100::", "2001:db8:6100:f00::", 56, 16, ""},
      // Ends inside a prefix stand for the prefix that holds them.
      {"2001:db8:6100:0:1::-2001:db8:6100:f00:ff:: /56", "2001:db8:6100::", "2001:db8:6100:f00::", 56, 16, ""},
      {"2001:db8::/64 /64", "2001:db8::", "2001:db8::", 64, 1, ""},
      {"2001:db8::/64 /128", "2001:db8::", "2001:db8::ffff:ffff:ffff:ffff", 128, 0x1p64, ""},
      {"::/0 /128", "::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 128, 0x1p128, ""},
      {"2001:db8:8000::/40", nullptr, nullptr, 0, 0, "prefix range \"2001:db8:8000::/40\": no delegated length"},
      {"2001:db8:8000::/40/56", nullptr, nullptr, 0, 0, "prefix range \"2001:db8:8000::/40/56\": no delegated length"},
      {"/56", nullptr, nullptr, 0, 0, "prefix range \"/56\": no delegated length"},
      {"2001:db8:8000::/40 /0", nullptr, nullptr, 0, 0, "prefix range \"2001:db8:8000::/40 /0\": bad delegated length"},
      {"2001:db8:8000::/40 /129", nullptr, nullptr, 0, 0,
       "prefix range \"2001:db8:8000::/40 /129\": bad delegated length"},
      {"2001:db8:8000::/40 /5x", nullptr, nullptr, 0, 0,
       "prefix range \"2001:db8:8000::/40 /5x\": bad delegated length"},
      {"2001:db8:8000::/40 /32", nullptr, nullptr, 0, 0,
       "prefix range \"2001:db8:8000::/40 /32\": delegated length shorter than the block"},
      {"2001:db8:8000::/40x /56", nullptr, nullptr, 0, 0, "prefix range \"2001:db8:8000::/40x /56\": bad CIDR block"},
      {"2001:db8:8001::/40 /56", nullptr, nullptr, 0, 0,
       "prefix range \"2001:db8:8001::/40 /56\": bits set past the prefix"},
      {"2001:db8:f00::-2001:db8:100:: /56", nullptr, nullptr, 0, 0,
       "prefix range \"2001:db8:f00::-2001:db8:100:: /56\": first address after last"},
      {"10.0.0.0/8 /16", nullptr, nullptr, 0, 0, "prefix range \"10.0.0.0/8 /16\": not an IPv6 range"},
  };
  // count() is a double, which lets ::/0 at /128 report 2^128 exactly.
  for (const Case& c : cases) {
    const auto got = ParsePrefixRange(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().text();
      EXPECT_EQ(*got, (PrefixRange{V6(c.first), V6(c.last), static_cast<std::uint8_t>(c.length)})) << c.text;
      EXPECT_EQ(got->count(), c.count) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

// A definition reads {name, second field, subnet, ranges, source, prefixes, temporary}. IPv6
// address ranges make one pool, kTa when temporary and kNa otherwise. Prefixes make a separate kPd
// pool, placed after the address pool. Each error is nested under the pool name, and subnet errors
// also name the subnet text.
TEST(CheckPool, IPv6RangesAndPrefixesMakePoolsOfOneTypeEach) {
  struct Case {
    PoolDefinition in;
    std::vector<PoolType> types;  // of the pools made, in order
    std::string error;
  };
  const Case cases[] = {
      {{"lan6", "", "2001:db8::/64", {"2001:db8::100-2001:db8::1ff", "2001:db8:0:1::/64"}}, {PoolType::kNa}, ""},
      {{"pd", "", "", {}, PoolSource::kConfig, {"2001:db8:8000::/40 /56"}}, {PoolType::kPd}, ""},
      {{"both", "", "", {"2001:db8::100-2001:db8::1ff"}, PoolSource::kDhcpdConf, {"2001:db8:8000::/40 /56"}},
       {PoolType::kNa, PoolType::kPd},
       ""},
      {{"temp", "", "", {"2001:db8:0:1::/64"}, PoolSource::kConfig, {"2001:db8:8000::/40 /56"}, true},
       {PoolType::kTa, PoolType::kPd},
       ""},
      {{"mix", "", "", {"10.0.0.1-10.0.0.2", "2001:db8::1-2001:db8::2"}},
       {},
       "pool \"mix\": IPv4 and IPv6 ranges in one pool"},
      {{"mix", "", "", {"10.0.0.1-10.0.0.2"}, PoolSource::kConfig, {"2001:db8:8000::/40 /56"}},
       {},
       "pool \"mix\": IPv4 and IPv6 ranges in one pool"},
      {{"lan6", "", "", {"2001:db8::1ff-2001:db8::100"}},
       {},
       "pool \"lan6\": range \"2001:db8::1ff-2001:db8::100\": first address after last"},
      {{"pd", "", "", {}, PoolSource::kConfig, {"2001:db8:8000::/40"}},
       {},
       "pool \"pd\": prefix range \"2001:db8:8000::/40\": no delegated length"},
      {{"lan6", "", "2001:db8::/129", {"2001:db8::1-2001:db8::2"}},
       {},
       "pool \"lan6\": subnet \"2001:db8::/129\": bad CIDR block"},
  };
  for (const Case& c : cases) {
    const auto got = CheckPool(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      std::vector<PoolType> types;
      // Every pool made keeps the definition's name and leaves the IPv4 ranges empty. range_texts
      // keeps the source texts of that pool's own kind only.
      for (const Pool& p : *got) {
        types.push_back(p.type);
        EXPECT_EQ(p.name, c.in.name);
        EXPECT_TRUE(p.ranges.empty()) << c.in.name;
        if (p.type == PoolType::kPd) {
          EXPECT_TRUE(p.v6_ranges.empty());
          EXPECT_EQ(p.prefixes.size(), c.in.prefixes.size());
          EXPECT_EQ(p.range_texts, c.in.prefixes);
        } else {
          EXPECT_TRUE(p.prefixes.empty());
          EXPECT_EQ(p.v6_ranges.size(), c.in.ranges.size());
          EXPECT_EQ(p.range_texts, c.in.ranges);
        }
      }
      EXPECT_EQ(types, c.types) << c.in.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.in.name;
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

// Builds a config-sourced pool and expects exactly one result. Callers therefore pass either
// address ranges or prefixes, never both.
Pool MakePool(std::string name, std::vector<std::string> ranges, std::vector<std::string> prefixes = {},
              bool temporary = false) {
  auto p = CheckPool({std::move(name), "", "", std::move(ranges), PoolSource::kConfig, std::move(prefixes), temporary});
  EXPECT_TRUE(p.has_value()) << p.error().text();
  EXPECT_EQ(p->size(), 1u);
  return std::move(p->front());
}

// a and b share 2001:db8::180-1ff; p1 and p2 share sixteen /56s; p3 delegates /64s from p1's block,
// which is no overlap: a binding is one length or the other. temp's temporary addresses overlap
// with no address pool either, whatever their ranges: dhcpd keeps each type's pools apart.
std::vector<Pool> LabPools() {
  // The push order fixes the pool indexes 0–5 (a, temp, b, p1, p2, p3), which the summary tests
  // index into directly. p2 runs from 80ff:f000:: to 8100:ff00::, which is 16 + 256 = 272 /56s,
  // and 16 of them are also in p1.
  std::vector<Pool> pools;
  pools.push_back(MakePool("a", {"2001:db8::100-2001:db8::1ff"}));
  pools.push_back(MakePool("temp", {"2001:db8:0:1::/64"}, {}, true));
  pools.push_back(MakePool("b", {"2001:db8::180-2001:db8::27f"}));
  pools.push_back(MakePool("p1", {}, {"2001:db8:8000::/40 /56"}));
  pools.push_back(MakePool("p2", {}, {"2001:db8:80ff:f000::-2001:db8:8100:ff00:: /56"}));
  pools.push_back(MakePool("p3", {}, {"2001:db8:8000::/40 /64"}));
  return pools;
}

TEST(PoolTable, IPv6SizesPrecedenceAndOverlapsWithinEachType) {
  std::vector<Pool> pools = LabPools();
  pools.push_back(MakePool("all", {"::/0"}));
  pools.push_back(MakePool("temp2", {"2001:db8::/48"}, {}, true));
  // The table holds pools in the order given, and an earlier pool keeps any part it shares with a
  // later pool of the same type.
  const PoolTable t(std::move(pools));
  ASSERT_EQ(t.pools().size(), 8u);
  struct Want {
    double v6_size;
    double prefixes;
  };
  // The sizes count only what each pool keeps. b spans 0x180–0x27f (256 addresses), but a keeps
  // 0x180–0x1ff, leaving 128. p2 keeps 272 − 16 = 256. temp2 loses temp's /64: 2^80 − 2^64.
  // Whether or not the 384 addresses of a and b are taken from "all", the double is 2^128. p3 is a
  // different length from p1, so it keeps all 2^24 of its /64s.
  const Want want[] = {{256, 0}, {0x1p64, 0}, {128, 0},     {0, 65536},
                       {0, 256}, {0, 0x1p24}, {0x1p128, 0}, {0x1p80 - 0x1p64, 0}};
  for (std::size_t i = 0; i < t.pools().size(); ++i) {
    EXPECT_EQ(t.v6_size(i), want[i].v6_size) << t.pools()[i].name;
    EXPECT_EQ(t.prefix_count(i), want[i].prefixes) << t.pools()[i].name;
    // size() is the IPv4 figure, so it is zero for every pool here, matching the empty IPv4
    // segments and has_v4 false.
    EXPECT_EQ(t.size(i), 0) << t.pools()[i].name;
  }
  // Each pair is listed in the order the later pool was added. The b/all overlap covers only
  // 0x200–0x27f, the part b kept. temp shares nothing with a, b or all, and p3 shares nothing with
  // p1, because each type and each delegated length is compared only with its own kind.
  const std::vector<PoolOverlap> want_overlaps = {
      {"a", "b", "2001:db8::180-2001:db8::1ff"},
      {"p1", "p2", "2001:db8:80ff:f000::/56-2001:db8:80ff:ff00::/56"},
      {"a", "all", "2001:db8::100-2001:db8::1ff"},
      {"b", "all", "2001:db8::200-2001:db8::27f"},
      {"temp", "temp2", "2001:db8:0:1::-2001:db8:0:1:ffff:ffff:ffff:ffff"},
  };
  EXPECT_EQ(t.overlaps(), want_overlaps);
  EXPECT_TRUE(t.segments().empty());
  EXPECT_FALSE(t.has_v4());

  // The segments of each type cover each address (each prefix of a length) once, in order.
  V6Number next = 0;
  bool wrapped = false;
  // next = s.last + 1 wraps to zero after the top segment. wrapped must only turn true on the
  // final segment, or a later segment would start at zero after a wrap.
  for (const PoolTable::V6Segment& s : t.v6_segments(PoolType::kNa)) {
    EXPECT_FALSE(wrapped);
    EXPECT_EQ(s.first, next);  // "all" leaves no gap
    EXPECT_LE(s.first, s.last);
    wrapped = s.last == kAllOnes;
    next = s.last + 1;
  }
  EXPECT_TRUE(wrapped);
  // The kTa segments are temp2 below temp's /64, the /64 owned by pool 1 (temp), and temp2 again
  // up to the end of its /48.
  ASSERT_EQ(t.v6_segments(PoolType::kTa).size(), 3u);
  EXPECT_EQ(t.v6_segments(PoolType::kTa)[1],
            (PoolTable::V6Segment{V6("2001:db8:0:1::"), V6("2001:db8:0:1:ffff:ffff:ffff:ffff"), 1}));
  // Prefix segments are sorted by delegated length first, then by address, and segments of the
  // same length never touch.
  for (std::size_t i = 1; i < t.prefix_segments().size(); ++i) {
    const PoolTable::PrefixSegment& before = t.prefix_segments()[i - 1];
    const PoolTable::PrefixSegment& s = t.prefix_segments()[i];
    EXPECT_TRUE(before.length < s.length || (before.length == s.length && before.last < s.first)) << i;
  }
}

// The dhcpd_conf definition yields a kNa and a kPd pool under one name. The two config pools that
// reuse "lan6" are dropped, and each is reported in left_out.
TEST(PoolTable, AnAddressPoolAndAPrefixPoolShareANameOtherPoolsDoNot) {
  auto both =
      CheckPool({"lan6", "", "", {"2001:db8::100-2001:db8::1ff"}, PoolSource::kDhcpdConf, {"2001:db8:8000::/40 /56"}});
  ASSERT_TRUE(both.has_value());
  std::vector<Pool> pools = std::move(*both);
  pools.push_back(MakePool("lan6", {"2001:db8:0:1::/64"}, {}, true));
  pools.push_back(MakePool("lan6", {}, {"2001:db8:9000::/40 /56"}));
  const PoolTable t(std::move(pools));
  ASSERT_EQ(t.pools().size(), 2u);
  EXPECT_EQ(t.pools()[0].type, PoolType::kNa);
  EXPECT_EQ(t.pools()[1].type, PoolType::kPd);
  ASSERT_EQ(t.left_out().size(), 2u);
  EXPECT_EQ(t.left_out()[0].text(), "pool \"lan6\" (config) left out: the name is taken by a pool from dhcpd_conf");
}

TEST(PoolTable, IPv6LookupsAtSegmentEdges) {
  const PoolTable t(LabPools());
  // Maps kNoPool to "-" so expected names can be written as strings.
  const auto name = [&](std::uint32_t pool) { return pool == PoolTable::kNoPool ? "-"s : t.pools()[pool].name; };
  struct AddressCase {
    const char* address;
    std::string na;  // the ia-na pool
    std::string ta;  // the ia-ta pool
  };
  // An address in two pools of a type resolves to the earlier pool. temp's /64 is only found under
  // kTa.
  const AddressCase addresses[] = {
      {"::", "-", "-"},
      {"2001:db8::ff", "-", "-"},
      {"2001:db8::100", "a", "-"},
      {"2001:db8::1ff", "a", "-"},  // also in b's range: a came first
      {"2001:db8::200", "b", "-"},
      {"2001:db8::27f", "b", "-"},
      {"2001:db8::280", "-", "-"},
      {"2001:db8::ffff:ffff:ffff:ffff", "-", "-"},
      {"2001:db8:0:1::", "-", "temp"},
      {"2001:db8:0:1:ffff:ffff:ffff:ffff", "-", "temp"},
      {"2001:db8:0:2::", "-", "-"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "-", "-"},
  };
  for (const AddressCase& c : addresses) {
    EXPECT_EQ(name(t.V6PoolOf(PoolType::kNa, V6(c.address))), c.na) << c.address;
    EXPECT_EQ(name(t.V6PoolOf(PoolType::kTa, V6(c.address))), c.ta) << c.address;
  }
  // p1's block is a prefix range, so no kNa lookup finds a pool there.
  EXPECT_EQ(t.V6PoolOf(PoolType::kNa, V6("2001:db8:8000::")), PoolTable::kNoPool) << "prefix ranges hold no addresses";

  struct PrefixCase {
    const char* address;
    int length;
    std::string pool;
  };
  // A prefix matches only a pool of the same delegated length. 2001:db8:8000::/48 and /0 find
  // nothing, and 8100::/64 lies past p3's /40, which ends at
  // 80ff:ffff:ffff:ffff:ffff:ffff:ffff:ffff.
  const PrefixCase prefixes[] = {
      {"2001:db8:7fff:ff00::", 56, "-"},  {"2001:db8:8000::", 56, "p1"},      {"2001:db8:8000::", 64, "p3"},
      {"2001:db8:8000::", 48, "-"},       {"2001:db8:8000::", 0, "-"},        {"2001:db8:80ff:ef00::", 56, "p1"},
      {"2001:db8:80ff:f000::", 56, "p1"},  // also in p2's range
      {"2001:db8:80ff:ff00::", 56, "p1"}, {"2001:db8:8100::", 56, "p2"},      {"2001:db8:8100:ff00::", 56, "p2"},
      {"2001:db8:8101::", 56, "-"},       {"2001:db8:80ff:ffff::", 64, "p3"}, {"2001:db8:8100::", 64, "-"},
      {"2001:db8::100", 128, "-"},
  };
  for (const PrefixCase& c : prefixes) {
    EXPECT_EQ(name(t.PrefixPoolOf(V6(c.address), static_cast<std::uint8_t>(c.length))), c.pool)
        << c.address << "/" << c.length;
  }
  // A default-built table has no pools, so both lookups report kNoPool.
  EXPECT_EQ(PoolTable().V6PoolOf(PoolType::kNa, V6("2001:db8::100")), PoolTable::kNoPool);
  EXPECT_EQ(PoolTable().PrefixPoolOf(V6("2001:db8:8000::"), 56), PoolTable::kNoPool);
}

// 2025/01/04 22:00:00 UTC, and ends before and after it.
const Instant kNow = Instant::FromUnix(1736028000);

// Wraps entries in an ia-<type> block with the given key and a fixed cltt two hours before kNow.
std::string Ia(std::string_view type, std::string_view key, std::string_view entries) {
  return "ia-"s.append(type)
      .append(" \"")
      .append(key)
      .append("\" {\n  cltt 6 2025/01/04 20:00:00;\n")
      .append(entries)
      .append("}\n");
}
// The default end is one hour after kNow, so an "active" entry with it is still current.
std::string Entry(std::string_view kind, std::string_view address, std::string_view state,
                  std::string_view ends = "6 2025/01/04 23:00:00") {
  return "  "s.append(kind)
      .append(" ")
      .append(address)
      .append(" {\n    binding state ")
      .append(state)
      .append(";\n    preferred-life 300;\n    max-life 600;\n    ends ")
      .append(ends)
      .append(";\n  }\n");
}

TEST(SummarizeV6Pools, AddressesTemporaryAddressesAndPrefixesByState) {
  const std::string past = "6 2025/01/04 21:00:00";
  // Eleven entries are written, but the second ia-na block for client-2 repeats 2001:db8::200, and
  // the later record replaces it, leaving 10 bindings.
  const std::string file =
      Ia("na", "\\001\\000\\000\\000client-1",
         Entry("iaaddr", "2001:db8::100", "active") + Entry("iaaddr", "2001:db8::1ff", "active", past)) +
      Ia("na", "\\002\\000\\000\\000client-2",
         Entry("iaaddr", "2001:db8::200", "active") + Entry("iaaddr", "2001:db8::300", "active") +
             Entry("iaaddr", "2001:db8::201", "abandoned", "never")) +
      // The later entry of an address counts.
      Ia("na", "\\002\\000\\000\\000client-2", Entry("iaaddr", "2001:db8::200", "released")) +
      Ia("ta", "\\001\\000\\000\\000client-1", Entry("iaaddr", "2001:db8:0:1::abcd", "active")) +
      Ia("pd", "\\001\\000\\000\\000client-1",
         Entry("iaprefix", "2001:db8:8000::/56", "active") +
             Entry("iaprefix", "2001:db8:8100:ff00::/56", "abandoned", "never") +
             Entry("iaprefix", "2001:db8:8000::/64", "active") + Entry("iaprefix", "2001:db8:8000::/48", "active"));
  ScratchDir dir;
  DHCPDInfo info(dir.Write("dhcpd6.leases", file));
  ASSERT_TRUE(info.Read().has_value());
  ASSERT_EQ(info.GetBindings().bindings().size(), 10u);
  const PoolTable t(LabPools());
  const V6PoolSummary s = SummarizeV6Pools(&info.GetBindings(), t, kNow);
  ASSERT_EQ(s.pools.size(), 6u);

  // ::100 is active, and ::1ff said active but ended at 21:00, before kNow, so it counts as
  // expired. The expired address is free and the active one is not: 256 − 1 = 255 free, and the
  // used ratio is 1/256.
  const V6PoolUsage& a = s.pools[0];
  EXPECT_EQ(a.size, 256);
  EXPECT_EQ(a.by_state[AddressState::kActive], 1);
  EXPECT_EQ(a.by_state[AddressState::kExpired], 1);
  EXPECT_EQ(a.untouched(), 254);
  EXPECT_EQ(a.free(), 255);
  EXPECT_DOUBLE_EQ(a.used_ratio(), 1.0 / 256);
  const V6PoolUsage& temp = s.pools[1];
  EXPECT_EQ(temp.by_state[AddressState::kActive], 1);
  EXPECT_EQ(temp.size, 0x1p64);
  EXPECT_EQ(temp.untouched(), 0x1p64);  // 2^64 - 1 as the nearest float
  // ::200 ends up released and ::201 abandoned. ::300 is past b's end at 0x27f, so it lies in no
  // pool. Free is 128 − 1, because only the abandoned address is withheld.
  const V6PoolUsage& b = s.pools[2];
  EXPECT_EQ(b.by_state[AddressState::kReleased], 1);
  EXPECT_EQ(b.by_state[AddressState::kAbandoned], 1);
  EXPECT_EQ(b.by_state.Total(), 2) << "2001:db8::300 lies in no pool";
  EXPECT_EQ(b.untouched(), 126);
  EXPECT_EQ(b.free(), 127) << "a declined address is never free again";
  EXPECT_EQ(b.used_ratio(), 0);

  // The /56 goes to p1, the /64 to p3, and the /48 to no pool. 8100:ff00::/56 lies past p1's
  // block, so it falls to p2.
  const V6PoolUsage& p1 = s.pools[3];
  EXPECT_EQ(p1.by_state[AddressState::kActive], 1);
  EXPECT_EQ(p1.by_state.Total(), 1) << "the /48 is no prefix p1 delegates";
  EXPECT_EQ(p1.untouched(), 65535);
  const V6PoolUsage& p2 = s.pools[4];
  EXPECT_EQ(p2.by_state[AddressState::kAbandoned], 1);
  EXPECT_EQ(p2.untouched(), 255);
  const V6PoolUsage& p3 = s.pools[5];
  EXPECT_EQ(p3.by_state[AddressState::kActive], 1);
  EXPECT_EQ(p3.untouched(), 0x1p24 - 1);

  // Without a DHCPv6 file every pool is untouched.
  const V6PoolSummary none = SummarizeV6Pools(nullptr, t, kNow);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(none.pools[i].by_state, StateCounts{});
    EXPECT_EQ(none.pools[i].untouched(), t.pools()[i].HasPrefixes() ? t.prefix_count(i) : t.v6_size(i));
  }
}

TEST(SummarizeV6Pools, EachBindingCountsOnlyInAPoolOfItsOwnType) {
  // A full address range beside a temporary /64 that holds it, as dhcpd -6 serves them: the ia-ta
  // bindings fill the temporary pool only, and the address pool stays as its ia-na bindings say.
  std::vector<Pool> pools;
  // Four addresses, each of which an ia-na client below takes, so the pool ends up full.
  pools.push_back(MakePool("na", {"2001:db8::100-2001:db8::103"}));
  pools.push_back(MakePool("ta", {"2001:db8::/64"}, {}, true));
  std::string file;
  for (int i = 0; i < 4; ++i) {
    file += Ia("na", "\\00" + std::to_string(i) + "\\000\\000\\000client",
               Entry("iaaddr", "2001:db8::10" + std::to_string(i), "active"));
  }
  // ::100 lies in both pools, but as an ia-ta binding it counts only in the temporary pool. ::5:6
  // lies only in the /64.
  file += Ia("ta", "\\001\\000\\000\\000client",
             Entry("iaaddr", "2001:db8::100", "released") + Entry("iaaddr", "2001:db8::5:6", "active"));
  ScratchDir dir;
  DHCPDInfo info(dir.Write("dhcpd6.leases", file));
  ASSERT_TRUE(info.Read().has_value());
  const V6PoolSummary s = SummarizeV6Pools(&info.GetBindings(), PoolTable(std::move(pools)), kNow);
  StateCounts na;
  na[AddressState::kActive] = 4;
  EXPECT_EQ(s.pools[0].by_state, na);
  // Four active bindings fill the four addresses, so free is 0 and the used ratio is 1.
  EXPECT_EQ(s.pools[0].free(), 0);
  EXPECT_EQ(s.pools[0].used_ratio(), 1);
  StateCounts ta;
  ta[AddressState::kActive] = 1;
  ta[AddressState::kReleased] = 1;
  EXPECT_EQ(s.pools[1].by_state, ta);
}

}  // namespace
}  // namespace collector
