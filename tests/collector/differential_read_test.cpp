// Refresh, which reads only what changed, against a store that reads the file in full every time:
// seeded random sequences of what happens to a lease file between scrapes (appends, appends cut
// mid-line, renames over, truncations, rewrites in place of the same size with new times), with
// every figure a scrape publishes compared after each step, over DHCPv4 files, DHCPv6 files (ia-na,
// ia-ta and ia-pd blocks) and files that mix the two. A third store reads in parts at once whatever
// it reads from the start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "collector/dhcpd_info.hpp"
#include "lease_files.hpp"
#include "support/step_observer.hpp"

namespace collector {
namespace {

using lease_files::DateText;
using lease_files::ScratchDir;

enum class Kind : std::uint8_t { kV4, kV6, kMixed };

class FileHistory {
 public:
  FileHistory(ScratchDir& dir, std::uint32_t seed, Kind kind) : dir_(dir), rng_(seed), kind_(kind) {}

  const std::string& path() const { return path_; }

  // A lease block as dhcpd writes one, of an address that often repeats, in one of the states
  // the per-address rule tells apart; ends far from now, so the two stores' clocks agree on it.
  std::string Block() {
    std::string b = "lease 10.0.0." + std::to_string(Pick(0, 90)) + " {\n";
    const std::int64_t end = now_ + (Pick(0, 1) ? 1 : -1) * (600 + Pick(0, 7 * 24 * 3600));
    b += "  starts 3 " + DateText(Instant::FromUnix(end - 3600)) + ";\n";
    b += Pick(0, 15) == 0 ? std::string("  ends never;\n") : "  ends 3 " + DateText(Instant::FromUnix(end)) + ";\n";
    static constexpr const char* kStates[] = {"active", "free", "backup", "abandoned", "expired", "bogus"};
    b += std::string("  binding state ") + kStates[Pick(0, 5)] + ";\n";
    if (Pick(0, 3) != 0) b += "  hardware ethernet 00:11:22:33:44:" + std::to_string(10 + Pick(0, 80)) + ";\n";
    if (Pick(0, 2) == 0) b += "  client-hostname \"host-" + std::to_string(Pick(0, 50)) + "\";\n";
    if (Pick(0, 20) == 0) b += "  abandoned;\n";
    b += "}\n";
    return b;
  }

  // An IA block as dhcpd -6 writes one, of a client and a binding that often repeat, with one to
  // three entries in the states the per-binding rule tells apart. Now and then an entry of the
  // wrong kind, a state that does not read, or a block nested in an entry.
  std::string IaBlock() {
    static constexpr const char* kTypes[] = {"na", "ta", "pd"};
    const int type = Pick(0, 2);
    // IAID and DUID-LL, as dhcpd writes a key: octal escapes for the bytes that are not printable.
    const std::string key = "\\00" + std::to_string(Pick(0, 7)) +
                            "\\000\\000\\000\\000\\003\\000\\001\\002\\000\\000\\000\\000\\00" +
                            std::to_string(Pick(0, 7));
    std::string b = std::string("ia-") + kTypes[type] + " \"" + key + "\" {\n";
    b += "  cltt 3 " + DateText(Instant::FromUnix(now_ - 600)) + ";\n";
    for (int n = Pick(1, 3); n > 0; --n) {
      const bool prefix = (type == 2) != (Pick(0, 30) == 0);
      b += prefix ? "  iaprefix 2001:db8:" + std::to_string(Pick(0, 40)) + "::/" + (Pick(0, 3) ? "56" : "60") + " {\n"
                  : "  iaaddr 2001:db8::" + std::to_string(Pick(0, 60)) + " {\n";
      static constexpr const char* kStates[] = {"active", "free", "expired", "released", "abandoned", "bogus"};
      if (Pick(0, 8) != 0) b += std::string("    binding state ") + kStates[Pick(0, 5)] + ";\n";
      b += "    preferred-life 300;\n    max-life 600;\n";
      const std::int64_t end = now_ + (Pick(0, 1) ? 1 : -1) * (600 + Pick(0, 7 * 24 * 3600));
      b += Pick(0, 15) == 0 ? std::string("    ends never;\n")
                            : "    ends 3 " + DateText(Instant::FromUnix(end)) + ";\n";
      if (Pick(0, 10) == 0) b += "    on expiry {\n      set ddns-fwd-name = \"h\";\n    }\n";
      b += "  }\n";
    }
    b += "}\n";
    return b;
  }

  // What else dhcpd writes outside lease blocks, and a stray line.
  std::string Outside() {
    if (kind_ != Kind::kV4 && Pick(0, 2) == 0) {
      switch (Pick(0, 2)) {
        case 0: return std::string("authoring-byte-order ") + (Pick(0, 1) ? "little" : "big") + "-endian;\n";
        case 1: return "# The format of this file is documented in the dhcpd.leases(5) manual page.\n";
        default: return "server-duid \"\\000\\001\\000\\001\";\n";
      }
    }
    switch (Pick(0, 4)) {
      case 0: return "# This lease file was written by isc-dhcp-4.4." + std::to_string(Pick(1, 3)) + "\n";
      case 3:
        // dhcpd names it in DHCPv4 files too.
        return std::string("authoring-byte-order ") + (Pick(0, 1) ? "little" : "big") + "-endian;\n";
      case 1: {
        static constexpr const char* kStates[] = {"normal", "communications-interrupted", "partner-down"};
        const std::string at = DateText(Instant::FromUnix(now_ - Pick(0, 90000)));
        return "failover peer \"peer-" + std::to_string(Pick(0, 1)) + "\" state {\n  my state " + kStates[Pick(0, 2)] +
               " at 3 " + at + ";\n  partner state " + kStates[Pick(0, 2)] + " at 3 " + at + ";\n}\n";
      }
      case 2: return "server-duid \"\\000\\001\";\n";
      default: return "\n";
    }
  }

  std::string Blocks(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      if (Pick(0, 6) == 0) {
        s += Outside();
      } else if (kind_ == Kind::kV6 || (kind_ == Kind::kMixed && Pick(0, 1) == 0)) {
        s += IaBlock();
      } else {
        s += Block();
      }
    }
    return s;
  }

  // One step of the file's history; returns its name, for the trace.
  std::string Step() {
    switch (Pick(0, 12)) {
      case 0:
      case 1:
      case 2: Append(Blocks(Pick(1, 6))); return "append";
      case 3:
      case 4: {
        // A block cut anywhere, often mid-line; the rest follows at a later step, as dhcpd's
        // buffered writes do.
        std::string text = cut_rest_ + Blocks(Pick(1, 3));
        if (text.size() < 2) text += Blocks(1) + Block();
        std::size_t cut = Pick(1, static_cast<int>(text.size()) - 1);
        // Often just before a line feed: a whole last line that has not ended yet.
        if (Pick(0, 2) == 0) cut = std::max<std::size_t>(1, std::min(text.find('\n', cut), text.size() - 1));
        cut_rest_ = text.substr(cut);
        Append(text.substr(0, cut));
        return "partial append";
      }
      case 5: Append(std::exchange(cut_rest_, "")); return "rest of the cut";
      case 6: {
        cut_rest_.clear();
        content_ = Blocks(Pick(0, 12));
        dir_.Replace("dhcpd.leases", content_);
        Touch();
        return "renamed over";
      }
      case 7: {
        cut_rest_.clear();
        content_.resize(content_.empty() ? 0 : Pick(0, static_cast<int>(content_.size()) - 1));
        EXPECT_EQ(::truncate(path_.c_str(), static_cast<off_t>(content_.size())), 0);
        Touch();
        return "truncated";
      }
      case 8: {
        // The same size, other bytes: a digit of a date or an address, or a state's letters.
        if (content_.empty()) return "nothing";
        for (int i = 0; i < 3; ++i) {
          const std::size_t at = Pick(0, static_cast<int>(content_.size()) - 1);
          char& c = content_[at];
          if (c >= '0' && c <= '8') {
            ++c;
          } else if (c >= 'a' && c <= 'y') {
            ++c;
          }
        }
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, content_.data(), content_.size(), 0), static_cast<ssize_t>(content_.size()));
        ::close(fd);
        Touch();
        return "rewritten in place";
      }
      case 9: Touch(); return "touched";
      case 10:
        // A last line without its line feed that goes on as something else: a "}" that no longer
        // closes its block, a byte order that no longer reads.
        if (content_.empty() || content_.back() == '\n') return "nothing";
        Append("#\n");
        return "last line continued";
      default: return "unchanged";
    }
  }

  void Start() {
    content_ = Blocks(Pick(0, 10));
    path_ = dir_.Write("dhcpd.leases", content_);
    Touch();
  }

 private:
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  void Append(const std::string& text) {
    content_ += text;
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    Touch();
  }

  // Every write gives the file a modification time of its own: the kernel's clock for file times
  // is coarser than the steps.
  void Touch() {
    ++mtime_;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {mtime_, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
  }

  ScratchDir& dir_;
  std::mt19937 rng_;
  Kind kind_;
  std::string path_;
  std::string content_;
  std::string cut_rest_;
  std::int64_t now_ = Instant::Now().UnixSeconds();
  std::int64_t mtime_ = 1'700'000'000;
};

struct Record {
  std::string ip, mac, host, state;
  Instant start, end;
  bool abandoned;
  friend bool operator==(const Record&, const Record&) = default;
};

std::vector<Record> Records(const LeaseList& list) {
  std::vector<Record> out;
  for (const Lease& l : list) {
    out.push_back({std::string(l.IP()), std::string(l.HardwareAddress()), std::string(l.Hostname()),
                   std::string(l.BindingState()), l.StartTime(), l.EndTime(), l.Abandoned()});
  }
  return out;
}

void ExpectSame(DHCPDInfo& got, DHCPDInfo& want) {
  const Instant now = Instant::Now();
  const LeaseSummary g = got.Summarize(now);
  const LeaseSummary w = want.Summarize(now);
  EXPECT_EQ(g.counts, w.counts);
  EXPECT_EQ(Records(g.active), Records(w.active));
  EXPECT_EQ(Records(got.GetLeases()), Records(want.GetLeases()));
  EXPECT_EQ(g.addresses.addresses, w.addresses.addresses);
  EXPECT_EQ(g.addresses.pools, w.addresses.pools);
  EXPECT_EQ(g.addresses.outside_pools, w.addresses.outside_pools);
  EXPECT_EQ(g.file, w.file);
  const auto ga = got.GetAddresses().entries();
  const auto wa = want.GetAddresses().entries();
  EXPECT_TRUE(std::equal(ga.begin(), ga.end(), wa.begin(), wa.end()));
  EXPECT_EQ(got.GetPoolStats(), want.GetPoolStats());
  EXPECT_EQ(got.GetModTime(), want.GetModTime());
  const BindingTable& gb = got.GetBindings();
  const BindingTable& wb = want.GetBindings();
  EXPECT_EQ(gb.ia_blocks(), wb.ia_blocks());
  EXPECT_EQ(gb.byte_order(), wb.byte_order());
  // In the same order, with the same key: what the per-binding series are made of.
  ASSERT_EQ(gb.bindings().size(), wb.bindings().size());
  for (std::size_t i = 0; i < gb.bindings().size(); ++i) {
    const Binding& g1 = gb.bindings()[i];
    const Binding& w1 = wb.bindings()[i];
    EXPECT_TRUE(g1.key == w1.key && g1.state == w1.state) << "binding " << i;
    EXPECT_EQ(gb.Key(g1.client), wb.Key(w1.client)) << "binding " << i;
  }
  const BindingSummary gs = got.SummarizeBindings(now, true);
  const BindingSummary ws = want.SummarizeBindings(now, true);
  for (std::size_t t = 0; t < kIaTypeCount; ++t) EXPECT_EQ(gs.by_type[t], ws.by_type[t]) << "IA type " << t;
  EXPECT_EQ(gs.active, ws.active);
}

void SetUpStore(DHCPDInfo& info) {
  ASSERT_TRUE(info.AddSubnet("10.0.0.0/26", "10.0.0.1", "10.0.0.62").has_value());
  std::vector<Pool> pools;
  for (const char* range : {"10.0.0.0/27", "10.0.0.40-10.0.0.80"}) {
    auto pool = CheckPool({std::string("pool ") + range, "", "", {range}, PoolSource::kConfig});
    ASSERT_TRUE(pool.has_value());
    pools.push_back(std::move(pool->front()));
  }
  info.SetPools(PoolTable(std::move(pools)));
}

TEST(DifferentialRead, RefreshGivesWhatAFullReadGives) {
  constexpr int kSequences = 12;
  constexpr int kSteps = 80;
  for (const auto& [kind, name] : {std::pair{Kind::kV4, "DHCPv4"}, {Kind::kV6, "DHCPv6"}, {Kind::kMixed, "mixed"}}) {
    SCOPED_TRACE(name);
    int resumed = 0;
    int kept_and_grown = 0;
    int in_parts = 0;
    for (std::uint32_t seed = 1; seed <= kSequences; ++seed) {
      ScratchDir dir;
      FileHistory history(dir, seed, kind);
      history.Start();
      test_support::StepObserver count_resumed(
          [&](collector::ReadStep s) { resumed += s == collector::ReadStep::kResumed; });
      test_support::StepObserver count_in_parts(
          [&](collector::ReadStep s) { in_parts += s == collector::ReadStep::kInParts; });
      DHCPDInfo incremental(history.path(), {.parts = {}, .observer = &count_resumed});
      DHCPDInfo full(history.path(), {.parts = {1, 1}, .observer = nullptr});
      // Also reads in parts whatever it reads from the start, cut as small as the file allows.
      DHCPDInfo parts(history.path(), {.parts = {3, 1}, .observer = &count_in_parts});
      SetUpStore(incremental);
      SetUpStore(full);
      SetUpStore(parts);
      for (int step = 0; step < kSteps; ++step) {
        const std::string what = step == 0 ? "start" : history.Step();
        SCOPED_TRACE("seed " + std::to_string(seed) + ", step " + std::to_string(step) + ": " + what);
        // Held like a reply being written, so that neither store can reuse the memory of what it
        // had: a record at the same place afterwards is one that was kept.
        const LeaseList before = incremental.GetLeases();
        const base::Status got = incremental.Refresh();
        const base::Status got_in_parts = parts.Refresh();
        const base::Status want = full.Read();
        ASSERT_EQ(got.has_value(), want.has_value());
        ASSERT_EQ(got_in_parts.has_value(), want.has_value());
        if (!want) {
          EXPECT_EQ(got.error().text(), want.error().text());
          EXPECT_EQ(got_in_parts.error().text(), want.error().text());
        }
        ExpectSame(incremental, full);
        {
          SCOPED_TRACE("read in parts");
          ExpectSame(parts, full);
        }
        const LeaseList after = incremental.GetLeases();
        if (!before.empty() && after.size() > before.size() && &after[0] == &before[0]) ++kept_and_grown;
        if (::testing::Test::HasFailure()) return;
      }
    }
    // The sequences must have taken the path they are there to check.
    EXPECT_GT(resumed, kSequences * 5);
    if (kind != Kind::kV6) {
      EXPECT_GT(kept_and_grown, kSequences);
    }
    // DHCPv4 files are cut; any with DHCPv6 lines in them are read again in one pass.
    if (kind == Kind::kV4) {
      EXPECT_GT(in_parts, kSequences * 5);
    } else if (kind == Kind::kV6) {
      EXPECT_EQ(in_parts, 0);
    }
  }
}

// A last line that is whole but has no line feed yet, and then goes on as something else: what the
// earlier read took from it (a block it closed, the byte order it named) must not stay.
TEST(DifferentialRead, LastLineThatGoesOnAsAnotherLine) {
  const std::string ends = DateText(Instant::FromUnix(Instant::Now().UnixSeconds() + 86400));
  const std::string lease = "lease 10.0.0.7 {\n  ends 3 " + ends + ";\n  binding state active;\n}";
  const std::string ia =
      "ia-na \"\\001\\000\\000\\000\\000\\003\\000\\001\\002\\000\\000\\000\\000\\001\" {\n"
      "  iaaddr 2001:db8::7 {\n    binding state active;\n    ends 3 " +
      ends + ";\n  }\n}";
  struct Case {
    const char* name;
    std::string first, then;
  };
  const Case cases[] = {
      {"a lease block's closing line", "lease 10.0.0.1 {\n}\n" + lease, "#\n"},
      {"an IA block's closing line", ia, "#\nlease 10.0.0.2 {\n}\n"},
      {"the byte order", "authoring-byte-order big-endian;", "#\n" + ia + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.Write("dhcpd.leases", c.first);
    DHCPDInfo incremental(path);
    DHCPDInfo full(path);
    SetUpStore(incremental);
    SetUpStore(full);
    ASSERT_TRUE(incremental.Refresh().has_value());
    ASSERT_TRUE(full.Read().has_value());
    ExpectSame(incremental, full);
    std::ofstream(path, std::ios::app) << c.then;
    ASSERT_TRUE(incremental.Refresh().has_value());
    ASSERT_TRUE(full.Read().has_value());
    ExpectSame(incremental, full);
  }
}

}  // namespace
}  // namespace collector
