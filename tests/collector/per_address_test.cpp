// The per-address rule: the last complete block of each IPv4 address gives its state.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/ip_address.hpp"
#include "collector/dhcpd_info.hpp"
#include "lease_files.hpp"

using namespace std::literals;

namespace collector {
namespace {

using lease_files::DateText;
using lease_files::ScratchDir;

// Every case classifies against this instant, 2025/01/04 22:00:00 UTC.
const Instant kNow = Instant::FromUnix(1736028000);

// Skip counts in the order the store keeps them: blocks never closed, header addresses that do not
// read as IPv4, and binding states that are none of the known ones.
SkippedBlocks Skipped(std::int64_t unterminated, std::int64_t bad_address, std::int64_t bad_state) {
  SkippedBlocks s;
  s.unterminated = unterminated;
  s.bad_address = bad_address;
  s.bad_state = bad_state;
  return s;
}

// An ends statement relative to kNow; Ends(3600) gives "  ends 6 2025/01/04 23:00:00;\n".
std::string Ends(std::int64_t seconds_from_now) {
  return "  ends 6 " + DateText(Instant::FromUnix(kNow.UnixSeconds() + seconds_from_now)) + ";\n";
}

// Address text -> effective state name, from the store's table.
std::map<std::string, std::string> States(const DHCPDInfo& info) {
  std::map<std::string, std::string> out;
  // Effective states at kNow turn a stored state into the state at that instant, so an active
  // lease with a past end reads as expired.
  const EffectiveStates states(kNow);
  // AddressOf keeps the first octet in the top byte, so 0x0A000001 prints as 10.0.0.1.
  for (const AddressTable::Entry e : info.GetAddresses().entries()) {
    const std::uint32_t a = AddressTable::AddressOf(e);
    const std::string text = std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 0xFF) + "." +
                             std::to_string(a >> 8 & 0xFF) + "." + std::to_string(a & 0xFF);
    out[text] = std::string(StateName(states.Of(AddressTable::StateOf(e))));
  }
  return out;
}

TEST(PerAddress, LastCompleteBlockWins) {
  struct Case {
    const char* what;
    std::string file;
    std::map<std::string, std::string> want;
    SkippedBlocks skipped;
  };
  // One hour after and one hour before kNow.
  const std::string future = Ends(3600), past = Ends(-3600);
  // Each case gives the file, the expected address-to-state map and the skip counts; an empty
  // SkippedBlocks means nothing was skipped. Ends(0) and a date equal to kNow with a fraction both
  // stay active, so only an end strictly before now expires.
  const Case cases[] = {
      {"a renewal: the later block counts, once",
       "lease 10.0.0.1 {\n" + past + "  binding state active;\n}\n" + "lease 10.0.0.1 {\n" + future +
           "  binding state active;\n}\n",
       {{"10.0.0.1", "active"}},
       {}},
      {"a release after the grant",
       "lease 10.0.0.1 {\n" + future + "  binding state active;\n}\n" + "lease 10.0.0.1 {\n" + future +
           "  binding state released;\n}\n",
       {{"10.0.0.1", "released"}},
       {}},
      {"an active lease whose end has passed is expired; one ending now is not",
       "lease 10.0.0.1 {\n" + past + "  binding state active;\n}\n" + "lease 10.0.0.2 {\n" + Ends(0) +
           "  binding state active;\n}\n" + "lease 10.0.0.3 {\n  ends 6 " + DateText(kNow) +
           ".5;\n  binding state active;\n}\n",
       {{"10.0.0.1", "expired"}, {"10.0.0.2", "active"}, {"10.0.0.3", "active"}},
       {}},
      {"an ended free, backup or released lease keeps its state",
       "lease 10.0.0.1 {\n" + past + "  binding state free;\n}\n" + "lease 10.0.0.2 {\n" + past +
           "  binding state backup;\n}\n" + "lease 10.0.0.3 {\n" + past + "  binding state released;\n}\n",
       {{"10.0.0.1", "free"}, {"10.0.0.2", "backup"}, {"10.0.0.3", "released"}},
       {}},
      {"no binding state: the abandoned flag, else active",
       "lease 10.0.0.1 {\n" + future + "  abandoned;\n}\n" + "lease 10.0.0.2 {\n" + future + "}\n" +
           "lease 10.0.0.3 {\n" + past + "}\n",
       {{"10.0.0.1", "abandoned"}, {"10.0.0.2", "active"}, {"10.0.0.3", "expired"}},
       {}},
      {"next and rewind binding state never count, wherever they stand",
       "lease 10.0.0.1 {\n" + future + "  next binding state free;\n  rewind binding state released;\n}\n" +
           "lease 10.0.0.2 {\n" + future + "  next binding state free;\n  binding state backup;\n}\n" +
           "lease 10.0.0.3 {\n" + future + "  binding state active; next binding state free;\n}\n" +
           "lease 10.0.0.4 {\n" + future + "  next binding state abandoned;\n}\n",
       {{"10.0.0.1", "active"}, {"10.0.0.2", "backup"}, {"10.0.0.3", "active"}, {"10.0.0.4", "active"}},
       {}},
      {"the state of a binding state line, not an abandoned flag",
       "lease 10.0.0.1 {\n" + future + "  binding state free;\n  abandoned;\n}\n",
       {{"10.0.0.1", "free"}},
       {}},
      {"of two binding state lines the later one counts, as dhcpd reads them",
       "lease 10.0.0.1 {\n" + future + "  binding state free;\n  binding state backup;\n}\n",
       {{"10.0.0.1", "backup"}},
       {}},
      {"a block still open at the end is skipped; the earlier complete one counts",
       "lease 10.0.0.1 {\n" + past + "  binding state free;\n}\n" + "lease 10.0.0.1 {\n" + future +
           "  binding state active;\n",
       {{"10.0.0.1", "free"}},
       Skipped(1, 0, 0)},
      {"a block cut off by the next header is skipped",
       "lease 10.0.0.1 {\n" + future + "  binding state active;\n" + "lease 10.0.0.2 {\n" + future +
           "  binding state free;\n}\n",
       {{"10.0.0.2", "free"}},
       Skipped(1, 0, 0)},
      {"header addresses that do not read",
       "lease 10.0.0.256 {\n" + future + "}\n" + "lease 2001:db8::1 {\n" + future + "}\n" + "lease  {\n" + future +
           "}\n" + "lease 010.0.0.1 {\n" + future + "}\n" + "lease 10.0.0.1 {\n" + future + "}\n",
       {{"10.0.0.1", "active"}},
       Skipped(0, 4, 0)},
      {"a binding state that is none of the nine",
       "lease 10.0.0.1 {\n" + future + "  binding state free;\n}\n" + "lease 10.0.0.1 {\n" + future +
           "  binding state bogus;\n}\n" + "lease 10.0.0.2 {\n" + future + "  binding state active\n}\n",
       {{"10.0.0.1", "free"}},
       Skipped(0, 0, 2)},
      {"BOOTP as dhcpd writes it never ends",
       "lease 10.0.0.1 {\n  starts 4 2003/01/01 00:00:00;\n  ends never;\n  binding state active;\n  "
       "dynamic-bootp;\n}\n",
       {{"10.0.0.1", "active"}},
       {}},
      {"epoch times as everywhere else",
       "lease 10.0.0.1 {\n  ends epoch 1736027999;\n  binding state active;\n}\n"
       "lease 10.0.0.2 {\n  ends epoch 1736028001;\n  binding state active;\n}\n",
       {{"10.0.0.1", "expired"}, {"10.0.0.2", "active"}},
       {}},
      {"a failover pair's blocks for addresses it never handed out",
       "lease 10.0.0.1 {\n  starts 6 2025/01/04 08:00:00;\n  tstp 6 2025/01/04 08:00:00;\n  binding state free;\n}\n"
       "lease 10.0.0.2 {\n  starts 6 2025/01/04 08:00:00;\n  tstp 6 2025/01/04 08:00:00;\n  binding state backup;\n}\n",
       {{"10.0.0.1", "free"}, {"10.0.0.2", "backup"}},
       {}},
      {"every state dhcpd writes",
       "lease 10.0.0.1 {\n  binding state expired;\n}\nlease 10.0.0.2 {\n  binding state abandoned;\n}\n"
       "lease 10.0.0.3 {\n  binding state reset;\n}\nlease 10.0.0.4 {\n  binding state reserved;\n}\n"
       "lease 10.0.0.5 {\n" +
           future + "  binding state bootp;\n}\n",
       {{"10.0.0.1", "expired"},
        {"10.0.0.2", "abandoned"},
        {"10.0.0.3", "reset"},
        {"10.0.0.4", "reserved"},
        {"10.0.0.5", "bootp"}},
       {}},
      {"the reserved flag of dhcpd 4 takes a free or backup lease out of both shares; other states keep theirs",
       "lease 10.0.0.1 {\n" + past + "  binding state free;\n  reserved;\n}\n" + "lease 10.0.0.2 {\n" + past +
           "  binding state backup;\n  rewind binding state free;\n  reserved;\n}\n" + "lease 10.0.0.3 {\n" + future +
           "  binding state active;\n  reserved;\n}\n" + "lease 10.0.0.4 {\n" + past +
           "  binding state released;\n  reserved;\n}\n" + "lease 10.0.0.5 {\n" + past +
           "  binding state free;\n  reserved-for-later;\n}\n" + "lease 10.0.0.6 {\n" + past + "  reserved;\n}\n" +
           "lease 10.0.0.7 {\n" + past + "  binding state free;\n  reserved;\n}\nlease 10.0.0.7 {\n" + past +
           "  binding state free;\n}\n",
       {{"10.0.0.1", "reserved"},
        {"10.0.0.2", "reserved"},
        {"10.0.0.3", "active"},
        {"10.0.0.4", "released"},
        {"10.0.0.5", "free"},
        {"10.0.0.6", "expired"},
        {"10.0.0.7", "free"}},
       {}},
      {"white space, carriage returns and a nested brace pair",
       "\tlease 10.0.0.1 {\r\n\t\tbinding state backup;\r\n  option agent.remote-id {\n  }\n  binding state free;\n}\n",
       {{"10.0.0.1", "backup"}},
       {}},
  };
  // One scratch directory; each case overwrites the same file name.
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh store per case, so no addresses carry over between cases.
    DHCPDInfo info(dir.Write("dhcpd.leases", c.file));
    ASSERT_TRUE(info.Read().has_value());
    EXPECT_EQ(States(info), c.want);
    EXPECT_EQ(info.GetFileFacts().skipped, c.skipped);
    // The block counts still count every block.
    const std::int64_t blocks = static_cast<std::int64_t>(std::count(c.file.begin(), c.file.end(), '{')) -
                                (c.file.find("remote-id {") != std::string::npos ? 1 : 0);
    // GetTotalLeases includes skipped blocks: in the cut-off case two '{' give 2 although one
    // block is skipped; the nested remote-id brace pair is not a block, so its '{' is taken off.
    EXPECT_EQ(info.GetTotalLeases(), blocks);
  }
}

// The 70000-byte line makes Read fail; what was complete before it stays, the open second block
// counts as one unterminated skip, and size_bytes still reports the whole file.
TEST(PerAddress, ReadFailureKeepsWhatWasReadAndSkipsTheOpenBlock) {
  ScratchDir dir;
  const std::string file = "lease 10.0.0.1 {\n  binding state free;\n}\nlease 10.0.0.2 {\n  binding state free;\n" +
                           std::string(70000, 'x') + "\n}\n";
  DHCPDInfo info(dir.Write("dhcpd.leases", file));
  ASSERT_FALSE(info.Read().has_value());
  EXPECT_EQ(States(info), (std::map<std::string, std::string>{{"10.0.0.1", "free"}}));
  EXPECT_EQ(info.GetFileFacts().skipped, Skipped(1, 0, 0));
  EXPECT_EQ(info.GetFileFacts().size_bytes, static_cast<std::int64_t>(file.size()));
}

TEST(PerAddress, CountsFollowTheClockWithoutAnotherRead) {
  ScratchDir dir;
  DHCPDInfo info(dir.Write("dhcpd.leases", "lease 10.0.0.1 {\n" + Ends(60) + "  binding state active;\n}\n" +
                                               "lease 10.0.0.2 {\n  ends never;\n  binding state active;\n}\n" +
                                               "lease 10.0.0.3 {\n" + Ends(-60) + "  binding state free;\n}\n"));
  ASSERT_TRUE(info.Read().has_value());
  const auto at = [&](std::int64_t s) {
    const StateCounts c = info.SummarizeAddresses(Instant::FromUnix(kNow.UnixSeconds() + s)).addresses;
    // The pair is (active, expired).
    return std::make_pair(c[AddressState::kActive], c[AddressState::kExpired]);
  };
  EXPECT_EQ(at(0), std::make_pair(std::int64_t{2}, std::int64_t{0}));
  EXPECT_EQ(at(60), std::make_pair(std::int64_t{2}, std::int64_t{0}));
  EXPECT_EQ(at(61), std::make_pair(std::int64_t{1}, std::int64_t{1}));
  // About 3.15e9 seconds ahead, past the 32-bit signed range, "ends never" still counts as active.
  EXPECT_EQ(at(100LL * 365 * 86400), std::make_pair(std::int64_t{1}, std::int64_t{1}));
}

// Random small files against a model of the rule that the generator keeps as it writes them.
TEST(PerAddress, AgreesWithAModelOnRandomFiles) {
  // Three of these do not read as IPv4 (an octet of 300, IPv6, a leading zero); the model sorts
  // them with base::ParseIPv4.
  const char* const kAddresses[] = {"10.0.0.1",        "10.0.0.2",   "10.0.0.3", "192.168.1.7", "0.0.0.0",
                                    "255.255.255.255", "10.0.0.300", "fe80::1",  "10.0.0.01"};
  // "bogus" is not a state dhcpd writes; it is a bad state only when it is the block's last
  // binding state line.
  const char* const kStates[] = {"free",  "active", "expired",  "released", "abandoned",
                                 "reset", "backup", "reserved", "bootp",    "bogus"};
  // Offsets around kNow: -1 expires an active lease, 0 and 1 do not.
  const std::int64_t kEnds[] = {-86400, -1, 0, 1, 86400};
  std::mt19937_64 rng(7);
  ScratchDir dir;
  for (int round = 0; round < 300; ++round) {
    struct Truth {
      std::string state;
      std::int64_t end;  // seconds from kNow; INT64_MAX for never, INT64_MIN for no ends statement
    };
    std::map<std::string, Truth> model;
    SkippedBlocks skipped;
    // Every third file starts with a comment line before any block.
    std::string file = round % 3 == 0 ? "# This lease file was written by isc-dhcp-4.4.3\n" : "";
    const int blocks = static_cast<int>(rng() % 12);
    for (int b = 0; b < blocks; ++b) {
      const std::string addr = kAddresses[rng() % std::size(kAddresses)];
      // One block in four ends its lines with CRLF, and one in five has a blank before "lease".
      const char* eol = rng() % 4 == 0 ? "\r\n" : "\n";
      const std::string indent = rng() % 3 == 0 ? "\t" : "  ";
      file += (rng() % 5 == 0 ? " " : "") + "lease "s + addr + " {" + eol;
      // INT64_MIN is below zero, so an active address with no ends statement comes out expired at
      // the check after the loop.
      std::int64_t end = INT64_MIN;
      // Four forms with equal odds: no ends, ends never, a date text, or an epoch count.
      switch (rng() % 4) {
        case 0: break;
        case 1:
          end = INT64_MAX;
          file += indent + "ends never;" + eol;
          break;
        case 2:
          end = kEnds[rng() % std::size(kEnds)];
          file += indent + "ends 3 " + DateText(Instant::FromUnix(kNow.UnixSeconds() + end)) + ";" + eol;
          break;
        default:
          end = kEnds[rng() % std::size(kEnds)];
          file += indent + "ends epoch " + std::to_string(kNow.UnixSeconds() + end) + ";" + eol;
          break;
      }
      std::string state;  // of the last binding state line, "" for none
      const int statements = static_cast<int>(rng() % 5);
      bool abandoned_flag = false;
      bool reserved_flag = false;
      for (int s = 0; s < statements; ++s) {
        const char* word = kStates[rng() % std::size(kStates)];
        // Only the default branch, two chances in six, changes the model's state; next and rewind
        // lines are written but never count.
        switch (rng() % 6) {
          case 0: file += indent + "next binding state " + word + ";" + eol; break;
          case 1: file += indent + "rewind binding state " + word + ";" + eol; break;
          case 2:
            file += indent + "abandoned;" + eol;
            abandoned_flag = true;
            break;
          case 3:
            file += indent + "reserved;" + eol;
            reserved_flag = true;
            break;
          default:
            file += indent + "binding state " + word + ";" + eol;
            state = word;
            break;
        }
      }
      file += indent + "hardware ethernet 00:11:22:33:44:55;" + eol;
      // One block in ten is never closed and is then cut off by the next header; the last block is
      // also left open for ending 1, so an open block at end of file shows up more often.
      const unsigned ending = static_cast<unsigned>(rng() % 10);
      const bool last = b + 1 == blocks;
      const bool complete = ending != 0 && !(ending == 1 && last);
      if (complete) file += "}"s + eol;
      // A block is counted under one reason only, tried in this order: unclosed, then bad address,
      // then bad state.
      if (!complete) {
        ++skipped.unterminated;
      } else if (!base::ParseIPv4(addr)) {
        ++skipped.bad_address;
      } else if (state == "bogus") {
        ++skipped.bad_state;
      } else {
        // The reserved flag turns only free or backup into reserved; it is applied after the bogus
        // check, so a bogus block stays skipped.
        if (reserved_flag && (state == "free" || state == "backup")) state = "reserved";
        // Assigning overwrites any earlier block of the same address: the last complete block
        // wins. With no binding state line the abandoned flag gives abandoned, else active.
        model[addr] = {state.empty() ? (abandoned_flag ? "abandoned" : "active") : state, end};
      }
    }
    SCOPED_TRACE(file);
    DHCPDInfo info(dir.Write("dhcpd.leases", file));
    ASSERT_TRUE(info.Read().has_value());
    std::map<std::string, std::string> want;
    for (const auto& [addr, t] : model) {
      // The clock step: only active addresses with an end below zero become expired.
      want[addr] = t.state == "active" && t.end < 0 ? "expired" : t.state;
    }
    EXPECT_EQ(States(info), want);
    EXPECT_EQ(info.GetFileFacts().skipped, skipped);
    // Every generated block counts, skipped ones included.
    EXPECT_EQ(info.GetTotalLeases(), blocks);
  }
}

}  // namespace
}  // namespace collector
