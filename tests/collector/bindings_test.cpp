// DHCPv6 lease files: per IA type and address (or prefix), the last complete entry gives the state.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "collector/dhcpd_info.hpp"
#include "collector/ia_key.hpp"
#include "lease_files.hpp"

using namespace std::literals;

namespace collector {
namespace {

using lease_files::ScratchDir;

// Every case classifies against this instant, 2025/01/04 22:00:00 UTC.
const Instant kNow = Instant::FromUnix(1736028000);
// These are one hour after and one hour before kNow. Addr and Prefix default to kFuture, so an
// entry stays current unless a case passes another end.
const std::string kFuture = "6 2025/01/04 23:00:00";
const std::string kPast = "6 2025/01/04 21:00:00";

// IAID 1 (little-endian) and DUID-LL 00:03:00:01 02:00:00:00:00:01, as dhcpd writes such a key.
const std::string kKey1 = R"("\001\000\000\000\000\003\000\001\002\000\000\000\000\001")";
// IAID 2 and DUID-LL ...:02.
const std::string kKey2 = R"("\002\000\000\000\000\003\000\001\002\000\000\000\000\002")";

// Builds the expected skip counts in three kinds: blocks left open at the end of the file or cut
// off by a new header, entries whose address does not read or does not fit their IA type, and
// entries whose binding state does not read.
SkippedBlocks Skipped(std::int64_t unterminated, std::int64_t bad_address, std::int64_t bad_state) {
  SkippedBlocks s;
  s.unterminated = unterminated;
  s.bad_address = bad_address;
  s.bad_state = bad_state;
  return s;
}

// One entry of an IA block; ends is what follows "ends " (nothing: no ends line).
std::string Entry(std::string_view kind, std::string_view address, std::string_view state, std::string_view ends,
                  std::string_view extra = "") {
  // An empty state leaves out the binding state line. Extra lines go just before the entry's
  // closing brace, so a case can add a second state line or nested blocks after the normal ones.
  std::string e = "  "s.append(kind).append(" ").append(address).append(" {\n");
  if (!state.empty()) e.append("    binding state ").append(state).append(";\n");
  // The lifetime lines are the same in every entry, so cases differ only in state, ends and extra
  // lines.
  e.append("    preferred-life 300;\n    max-life 600;\n");
  if (!ends.empty()) e.append("    ends ").append(ends).append(";\n");
  e.append(extra).append("  }\n");
  return e;
}
std::string Addr(std::string_view address, std::string_view state, std::string_view ends = kFuture,
                 std::string_view extra = "") {
  return Entry("iaaddr", address, state, ends, extra);
}
std::string Prefix(std::string_view prefix, std::string_view state, std::string_view ends = kFuture) {
  return Entry("iaprefix", prefix, state, ends);
}
// An IA block as dhcpd writes it.
std::string Ia(std::string_view type, std::string_view key, std::string_view entries) {
  // Every IA gets the same cltt line, which no case varies.
  return "ia-"s.append(type)
      .append(" ")
      .append(key)
      .append(" {\n  cltt 6 2025/01/04 20:00:00;\n")
      .append(entries)
      .append("}\n");
}

// Renders a binding as the "type address" text the expected maps use. inet_ntop prints one
// canonical form, so 2001:DB8:0:0::1 and 2001:db8::0001 both show as 2001:db8::1. Prefixes get
// "/length" appended, so two lengths of one prefix stay distinct.
std::string BindingText(const Binding& b) {
  char buf[INET6_ADDRSTRLEN];
  const auto a = b.Address();
  inet_ntop(AF_INET6, a.data(), buf, sizeof buf);
  std::string text = std::string(IaTypeName(b.type())) + " " + buf;
  if (b.type() == IaType::kPd) text += "/" + std::to_string(b.prefix_length());
  return text;
}

// "na 2001:db8::1" -> effective state name.
std::map<std::string, std::string> States(const DHCPDInfo& info) {
  std::map<std::string, std::string> out;
  // Every binding is classified against kNow. A second binding with the same text means the table
  // kept one key twice, and that fails the test.
  const EffectiveStates states(kNow);
  for (const Binding& b : info.GetBindings().bindings()) {
    const auto [it, fresh] = out.emplace(BindingText(b), StateName(states.Of(b.State())));
    EXPECT_TRUE(fresh) << "binding listed twice: " << it->first;
  }
  return out;
}

// Each case writes one file and compares the effective state of every binding at kNow, plus the
// skip counts. An entry counts only when its whole IA block closes, and the last such entry for an
// IA type and address or prefix decides.
TEST(Bindings, LastCompleteEntryWins) {
  struct Case {
    const char* what;
    std::string file;
    std::map<std::string, std::string> want;
    SkippedBlocks skipped;
  };
  // In the ends case, an end at exactly kNow stays active. The epoch values lie one second either
  // side of kNow. No ends line, or a date that does not exist, reads as expired. In the cut-off
  // case, the first block's complete ::1 entry is still dropped, because its IA block never
  // closes. The three skips are the ia-na cut by the next ia-na, that one cut by ia-ta, and ia-pd
  // cut by the lease block. Unreadable headers and ia-xx are passed over without counting as
  // skips.
  const Case cases[] = {
      {"an address, a temporary address and a prefix, as dhcpd -6 writes them",
       "# The format of this file is documented in the dhcpd.leases(5) manual page.\n"
       "# This lease file was written by isc-dhcp-4.4.3-P1\n\n"
       "# authoring-byte-order entry is generated, DO NOT DELETE\nauthoring-byte-order little-endian;\n\n"
       "server-duid \"\\000\\001\\000\\0012\\265\\027\\333f\\233u\\244\\371\\376\";\n\n" +
           Ia("na", kKey1, Addr("2001:db8:6::100", "active")) + "\n" +
           Ia("ta", kKey1, Addr("2001:db8:6:0:1::7", "active")) + "\n" +
           Ia("pd", kKey1, Prefix("2001:db8:6100::/56", "active")),
       {{"na 2001:db8:6::100", "active"}, {"ta 2001:db8:6:0:1::7", "active"}, {"pd 2001:db8:6100::/56", "active"}},
       {}},
      {"a renewal, then a release that keeps its end: the last entry counts",
       Ia("na", kKey1, Addr("2001:db8::1", "active", kPast)) + Ia("na", kKey1, Addr("2001:db8::1", "active")) +
           Ia("na", kKey1, Addr("2001:db8::1", "released")),
       {{"na 2001:db8::1", "released"}},
       {}},
      {"ends: past, now, never, epoch, none, one that does not read",
       Ia("na", kKey1,
          Addr("2001:db8::1", "active", kPast) + Addr("2001:db8::2", "active", "6 2025/01/04 22:00:00") +
              Addr("2001:db8::3", "active", "never") + Addr("2001:db8::4", "active", "epoch 1736027999") +
              Addr("2001:db8::5", "active", "epoch 1736028001") + Addr("2001:db8::6", "active", "") +
              Addr("2001:db8::7", "active", "6 2025/02/30 00:00:00")),
       {{"na 2001:db8::1", "expired"},
        {"na 2001:db8::2", "active"},
        {"na 2001:db8::3", "active"},
        {"na 2001:db8::4", "expired"},
        {"na 2001:db8::5", "active"},
        {"na 2001:db8::6", "expired"},
        {"na 2001:db8::7", "expired"}},
       {}},
      {"a decline: abandoned, never ending; other states keep theirs past their end",
       Ia("na", kKey1, Addr("2001:db8::1", "abandoned", "never")) +
           Ia("na", kKey1, Addr("2001:db8::2", "expired", kPast)) +
           Ia("na", kKey1, Addr("2001:db8::3", "released", kPast)) +
           Ia("na", kKey1, Addr("2001:db8::4", "free", kPast)),
       {{"na 2001:db8::1", "abandoned"},
        {"na 2001:db8::2", "expired"},
        {"na 2001:db8::3", "released"},
        {"na 2001:db8::4", "free"}},
       {}},
      {"one address as na and ta, one prefix under two IAs over time",
       Ia("na", kKey1, Addr("2001:db8::1", "active")) + Ia("ta", kKey2, Addr("2001:db8::1", "expired", kPast)) +
           Ia("pd", kKey1, Prefix("2001:db8:100::/56", "active")) +
           Ia("pd", kKey2, Prefix("2001:db8:100::/56", "released")) +
           Ia("pd", kKey2, Prefix("2001:db8:100::/64", "active")),
       {{"na 2001:db8::1", "active"},
        {"ta 2001:db8::1", "expired"},
        {"pd 2001:db8:100::/56", "released"},
        {"pd 2001:db8:100::/64", "active"}},
       {}},
      {"addresses written differently are one binding",
       Ia("na", kKey1, Addr("2001:DB8:0:0::1", "active")) + Ia("na", kKey1, Addr("2001:db8::0001", "free")),
       {{"na 2001:db8::1", "free"}},
       {}},
      {"two entries in one IA; no binding state is active; of two lines the later counts",
       Ia("na", kKey1, Addr("2001:db8::1", "") + Addr("2001:db8::2", "free", kFuture, "    binding state backup;\n")),
       {{"na 2001:db8::1", "active"}, {"na 2001:db8::2", "backup"}},
       {}},
      {"set statements, and blocks inside an entry and an IA, with their own closing braces",
       Ia("na", kKey1,
          "  ia-option-block {\n    x;\n  }\n" + Addr("2001:db8::1", "active", kFuture,
                                                      "    set ddns-fwd-name = \"host.example.net\";\n    on expiry "
                                                      "{\n      if x {\n        y;\n      } else {\n"
                                                      "        z;\n      }\n    }\n    binding state free;\n")),
       {{"na 2001:db8::1", "free"}},
       {}},
      {"a block still open at the end is skipped; the earlier complete one counts",
       Ia("na", kKey1, Addr("2001:db8::1", "free")) + "ia-na " + kKey1 + " {\n" + Addr("2001:db8::1", "active"),
       {{"na 2001:db8::1", "free"}},
       Skipped(1, 0, 0)},
      {"cut off by the next IA header (the new block reads) and by a lease block",
       "ia-na " + kKey1 + " {\n" + Addr("2001:db8::1", "active") + "ia-na " + kKey1 + " {\n  iaaddr 2001:db8::2 {\n" +
           Ia("ta", kKey2, Addr("2001:db8::3", "active")) + "ia-pd " + kKey1 + " {\n" +
           Prefix("2001:db8:1::/48", "active") + "lease 10.0.0.1 {\n  binding state free;\n}\n",
       {{"ta 2001:db8::3", "active"}},
       Skipped(3, 0, 0)},
      {"addresses that do not read, or of the wrong kind for their IA",
       Ia("na", kKey1,
          Addr("2001:db8::g", "active") + Addr("10.0.0.1", "active") + Addr("::ffff:10.0.0.1", "active") +
              Prefix("2001:db8::/64", "active") + "  iaaddr 2001:db8::9{\n  }\n" + Addr("2001:db8::1", "active")) +
           Ia("pd", kKey1,
              Addr("2001:db8::2", "active") + Prefix("2001:db8::1/64", "active") + Prefix("2001:db8::/129", "active") +
                  Prefix("2001:db8::", "active") + Prefix("2001:db8::/", "active") +
                  Prefix("2001:db8:1::/48", "active")),
       {{"na 2001:db8::1", "active"}, {"na ::ffff:10.0.0.1", "active"}, {"pd 2001:db8:1::/48", "active"}},
       Skipped(0, 9, 0)},
      {"binding states that are none of the nine, or without their semicolon",
       Ia("na", kKey1, Addr("2001:db8::1", "free")) + Ia("na", kKey1, Addr("2001:db8::1", "bogus")) +
           Ia("na", kKey1, "  iaaddr 2001:db8::2 {\n    binding state active\n  }\n"),
       {{"na 2001:db8::1", "free"}},
       Skipped(0, 0, 2)},
      {"headers that do not read are passed over with their lines; server-duid anywhere",
       "ia-na \"abc {\n" + Addr("2001:db8::1", "active") + "}\nia-xx " + kKey1 + " {\n" +
           Addr("2001:db8::2", "active") + "}\nserver-duid \"\\000\\001\";\n" +
           Ia("na", kKey1, "  server-duid \"x\";\n" + Addr("2001:db8::3", "active")) + "server-duid \"\\000\\002\";\n",
       {{"na 2001:db8::3", "active"}},
       {}},
      {"lease-id-format hex keys",
       Ia("na", "01:00:00:00:00:03:00:01:02:00:00:00:00:01", Addr("2001:db8::1", "active")),
       {{"na 2001:db8::1", "active"}},
       {}},
      {"carriage returns, tabs and blanks",
       "\tia-na " + kKey1 + " {\r\n\t\tiaaddr 2001:db8::1 {\r\n\t\t\tbinding state released;  \r\n\t\t\tends " + kPast +
           ";\r\n\t\t}\r\n\t}\r\n",
       {{"na 2001:db8::1", "released"}},
       {}},
  };
  // Every case rewrites the same file name, so each DHCPDInfo reads only its own case's text.
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DHCPDInfo info(dir.Write("dhcpd6.leases", c.file));
    // Skipped blocks show up in the file facts; they do not make Read fail.
    ASSERT_TRUE(info.Read().has_value());
    EXPECT_EQ(States(info), c.want);
    EXPECT_EQ(info.GetFileFacts().skipped, c.skipped);
  }
}

// The same key gives IAID 0x01020304 under a little-endian authoring-byte-order line and its byte
// reversal under big-endian. Only the first such line counts. Without one, the host's byte order
// applies.
TEST(Bindings, ActiveBindingsNameTheirClients) {
  struct Case {
    const char* what;
    std::string byte_order;  // the authoring-byte-order line, if any
    std::uint32_t iaid;
  };
  const Case cases[] = {
      {"little-endian", "authoring-byte-order little-endian;\n", 0x01020304},
      {"big-endian", "authoring-byte-order big-endian;\n", 0x04030201},
      {"the first line counts", "authoring-byte-order big-endian;\nauthoring-byte-order little-endian;\n", 0x04030201},
      {"none: this machine's", "",
       std::endian::native == std::endian::little ? std::uint32_t{0x01020304} : std::uint32_t{0x04030201}},
  };
  // The first four key bytes are read as the IAID and the rest as the DUID. HexText must show the
  // DUID unchanged under every byte order.
  const std::string key = R"("\004\003\002\001\000\001\000\001\017\020\021\022\002\000\000\000\000\011")";
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DHCPDInfo info(dir.Write(
        "dhcpd6.leases", c.byte_order +
                             Ia("na", key, Addr("2001:db8::100", "active") + Addr("2001:db8::101", "active", kPast)) +
                             Ia("pd", key, Prefix("2001:db8:6100:100::/56", "active"))));
    ASSERT_TRUE(info.Read().has_value());
    // Passing true asks for the list of active bindings. The ::101 entry ends before kNow, so it
    // is counted as expired under na but left off the list, which leaves two entries.
    const BindingSummary s = info.SummarizeBindings(kNow, true);
    std::map<std::string, ActiveBinding> active;
    for (const ActiveBinding& a : s.active) active.emplace(std::string(IaTypeName(a.type)) + " " + a.AddressText(), a);
    ASSERT_EQ(active.size(), 2u);
    for (const auto& [name, a] : active) {
      SCOPED_TRACE(name);
      EXPECT_EQ(a.iaid, c.iaid);
      EXPECT_EQ(HexText(a.duid), "000100010f101112020000000009");
    }
    EXPECT_TRUE(active.contains("na 2001:db8::100"));
    EXPECT_TRUE(active.contains("pd 2001:db8:6100:100::/56"));
    // Counts are kept per IA type. The expired na entry touches only na, and ta, with no blocks,
    // totals zero.
    EXPECT_EQ(s.of(IaType::kNa)[AddressState::kActive], 1);
    EXPECT_EQ(s.of(IaType::kNa)[AddressState::kExpired], 1);
    EXPECT_EQ(s.of(IaType::kPd)[AddressState::kActive], 1);
    EXPECT_EQ(s.of(IaType::kTa).Total(), 0);
    // With false the active list comes back empty.
    EXPECT_TRUE(info.SummarizeBindings(kNow, false).active.empty());
  }
}

// When a later IA holds the same prefix, it takes the prefix over, so the listed client comes from
// the second key. A key too short for an IAID still keeps its binding, with no IAID and an empty
// DUID.
TEST(Bindings, KeysShorterThanAnIaidAndTheLaterIaOfAPrefix) {
  ScratchDir dir;
  DHCPDInfo info(dir.Write("dhcpd6.leases", Ia("pd", kKey1, Prefix("2001:db8:100::/56", "active")) +
                                                Ia("pd", kKey2, Prefix("2001:db8:100::/56", "active")) +
                                                Ia("na", R"("\001\002")", Addr("2001:db8::1", "active"))));
  ASSERT_TRUE(info.Read().has_value());
  std::map<std::string, ActiveBinding> active;
  for (const ActiveBinding& a : info.SummarizeBindings(kNow, true).active) active.emplace(a.AddressText(), a);
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(active["2001:db8:100::/56"].iaid, 2u);
  EXPECT_EQ(HexText(active["2001:db8:100::/56"].duid), "00030001020000000002");
  EXPECT_EQ(active["2001:db8::1"].iaid, std::nullopt);
  EXPECT_EQ(active["2001:db8::1"].duid, "");
}

// IA blocks fill only the bindings table, and lease blocks fill only the IPv4 records and counts.
TEST(Bindings, LeaseBlocksAndIaBlocksInOneFileKeepTheirOwnCounts) {
  ScratchDir dir;
  const std::string v6 =
      Ia("na", kKey1, Addr("2001:db8::1", "active")) + Ia("ta", kKey1, Addr("2001:db8::2", "active"));
  DHCPDInfo only_v6(dir.Write("dhcpd6.leases", v6));
  ASSERT_TRUE(only_v6.Read().has_value());
  EXPECT_EQ(only_v6.GetTotalLeases(), 0);
  EXPECT_EQ(only_v6.GetAddresses().size(), 0u);
  EXPECT_EQ(only_v6.GetBindings().bindings().size(), 2u);

  DHCPDInfo both(dir.Write("both.leases", "lease 10.0.0.1 {\n  ends never;\n  binding state active;\n}\n" + v6 +
                                              "lease 10.0.0.2 {\n  binding state free;\n}\n"));
  ASSERT_TRUE(both.Read().has_value());
  // The order is valid, expired, active, total. The never-ending active lease is valid and active,
  // the free lease with no end is expired, and both count in the total of 2.
  EXPECT_EQ(both.Classify(kNow), (LeaseCounts{1, 1, 1, 2}));
  EXPECT_EQ(both.GetAddresses().size(), 2u);
  EXPECT_EQ(States(both),
            (std::map<std::string, std::string>{{"na 2001:db8::1", "active"}, {"ta 2001:db8::2", "active"}}));

  // A later read forgets what an earlier one found.
  dir.Write("both.leases", Ia("pd", kKey1, Prefix("2001:db8:1::/48", "free")));
  ASSERT_TRUE(both.Read().has_value());
  // The file now holds only an IA block, so the lease count drops to zero. Only the new prefix
  // remains among the bindings.
  EXPECT_EQ(both.GetTotalLeases(), 0);
  EXPECT_EQ(States(both), (std::map<std::string, std::string>{{"pd 2001:db8:1::/48", "free"}}));
}

// The 70000-byte line inside the second block makes Read report failure. The first complete block
// is kept. The block open at the failure counts as unterminated, and its ::2 entry is dropped.
TEST(Bindings, ReadFailureKeepsWhatWasReadAndSkipsTheOpenBlock) {
  ScratchDir dir;
  const std::string file = Ia("na", kKey1, Addr("2001:db8::1", "free")) + "ia-na " + kKey1 + " {\n" +
                           Addr("2001:db8::2", "active") + std::string(70000, 'x') + "\n}\n";
  DHCPDInfo info(dir.Write("dhcpd6.leases", file));
  ASSERT_FALSE(info.Read().has_value());
  EXPECT_EQ(States(info), (std::map<std::string, std::string>{{"na 2001:db8::1", "free"}}));
  EXPECT_EQ(info.GetFileFacts().skipped, Skipped(1, 0, 0));
}

// The table's last-entry rule on many entries, against a map that keeps the last of each binding.
TEST(Bindings, TableKeepsTheLastEntryOfEachBinding) {
  std::mt19937_64 rng(11);
  // Sizes run from an empty table and one, two or three entries up to tens of thousands.
  for (const std::size_t n : {0u, 1u, 2u, 3u, 100u, 5000u, 70000u}) {
    SCOPED_TRACE(n);
    BindingTable table;
    table.Clear();
    std::map<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>, std::pair<std::uint32_t, std::uint32_t>> model;
    for (std::size_t i = 0; i < n; ++i) {
      // Few distinct bindings, so that most have several entries; the high half varies too.
      const auto type = static_cast<IaType>(rng() % 3);
      std::array<std::uint8_t, 16> address{0x20, 0x01, 0x0d, 0xb8};
      address[7] = static_cast<std::uint8_t>(rng() % 2);
      address[15] = static_cast<std::uint8_t>(rng() % 64);
      // Prefixes get length 48 or 56, and na and ta get 128. With byte 7 and byte 15 drawn from 2
      // and 64 values, keys repeat often.
      const auto length = static_cast<std::uint8_t>(type == IaType::kPd ? 48 + rng() % 2 * 8 : 128);
      const BindingKey key = BindingKey::Of(type, address, length);
      const auto state = PackedState::FromBits(static_cast<std::uint32_t>(1 + rng() % 9));
      // Each entry gets a fresh client key whose text is its index i. The check below, that
      // Key(client) equals the client's own number, holds only if AddKey hands out 0, 1, 2 and so
      // on in order.
      const std::uint32_t client = table.AddKey(std::to_string(i));
      table.Add(key, state, client);
      // The model is overwritten on every Add, so it holds the last state and client of each key.
      // After Seal the table must list exactly these, one binding per key.
      model[{key.kind, key.high, key.low}] = {state.bits(), client};
    }
    table.Seal();
    std::map<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>, std::pair<std::uint32_t, std::uint32_t>> got;
    for (const Binding& b : table.bindings()) {
      EXPECT_TRUE(
          got.emplace(std::make_tuple(b.key.kind, b.key.high, b.key.low), std::make_pair(b.state, b.client)).second);
      EXPECT_EQ(table.Key(b.client), std::to_string(b.client));
    }
    EXPECT_EQ(got, model);
  }
}

}  // namespace
}  // namespace collector
