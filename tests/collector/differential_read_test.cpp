// Refresh, which reads only what changed, against a store that reads the file in full every time:
// seeded random sequences of what happens to a lease file between scrapes (appends, appends cut
// mid-line, renames over, truncations, rewrites in place of the same size with new times), with
// every figure a scrape publishes compared after each step.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "collector/dhcpd_info.hpp"
#include "lease_files.hpp"

namespace collector {
namespace {

using testing::DateText;
using testing::ScratchDir;

class FileHistory {
 public:
  FileHistory(ScratchDir& dir, std::uint32_t seed) : dir_(dir), rng_(seed) {}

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

  // What else dhcpd writes outside lease blocks, and a stray line.
  std::string Outside() {
    switch (Pick(0, 3)) {
      case 0:
        return "# This lease file was written by isc-dhcp-4.4." + std::to_string(Pick(1, 3)) + "\n";
      case 1: {
        static constexpr const char* kStates[] = {"normal", "communications-interrupted", "partner-down"};
        const std::string at = DateText(Instant::FromUnix(now_ - Pick(0, 90000)));
        return "failover peer \"peer-" + std::to_string(Pick(0, 1)) + "\" state {\n  my state " + kStates[Pick(0, 2)] +
               " at 3 " + at + ";\n  partner state " + kStates[Pick(0, 2)] + " at 3 " + at + ";\n}\n";
      }
      case 2:
        return "server-duid \"\\000\\001\";\n";
      default:
        return "\n";
    }
  }

  std::string Blocks(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += Pick(0, 6) == 0 ? Outside() : Block();
    return s;
  }

  // One step of the file's history; returns its name, for the trace.
  std::string Step() {
    switch (Pick(0, 11)) {
      case 0:
      case 1:
      case 2:
        Append(Blocks(Pick(1, 6)));
        return "append";
      case 3:
      case 4: {
        // A block cut anywhere, often mid-line; the rest follows at a later step, as dhcpd's
        // buffered writes do.
        std::string text = cut_rest_ + Blocks(Pick(1, 3));
        if (text.size() < 2) text += Block();
        const std::size_t cut = Pick(1, static_cast<int>(text.size()) - 1);
        cut_rest_ = text.substr(cut);
        Append(text.substr(0, cut));
        return "partial append";
      }
      case 5:
        Append(std::exchange(cut_rest_, ""));
        return "rest of the cut";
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
      case 9:
        Touch();
        return "touched";
      default:
        return "unchanged";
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

void ExpectSame(const DHCPDInfo& got, const DHCPDInfo& want) {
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
}

void SetUpStore(DHCPDInfo& info) {
  ASSERT_TRUE(info.AddSubnet("10.0.0.0/26", "10.0.0.1", "10.0.0.62").has_value());
  std::vector<Pool> pools;
  for (const char* range : {"10.0.0.0/27", "10.0.0.40-10.0.0.80"}) {
    auto pool = CheckPool({std::string("pool ") + range, "", "", {range}, PoolSource::kConfig});
    ASSERT_TRUE(pool.has_value());
    pools.push_back(std::move(*pool));
  }
  info.SetPools(PoolTable(std::move(pools)));
}

TEST(DifferentialRead, RefreshGivesWhatAFullReadGives) {
  constexpr int kSequences = 12;
  constexpr int kSteps = 80;
  int kept_and_grown = 0;
  for (std::uint32_t seed = 1; seed <= kSequences; ++seed) {
    ScratchDir dir;
    FileHistory history(dir, seed);
    history.Start();
    DHCPDInfo incremental(history.path());
    DHCPDInfo full(history.path());
    SetUpStore(incremental);
    SetUpStore(full);
    for (int step = 0; step < kSteps; ++step) {
      const std::string what = step == 0 ? "start" : history.Step();
      SCOPED_TRACE("seed " + std::to_string(seed) + ", step " + std::to_string(step) + ": " + what);
      // Held like a reply being written, so that neither store can reuse the memory of what it
      // had: a record at the same place afterwards is one that was kept.
      const LeaseList before = incremental.GetLeases();
      const base::Status got = incremental.Refresh();
      const base::Status want = full.Read();
      ASSERT_EQ(got.has_value(), want.has_value());
      if (!want) {
        EXPECT_EQ(got.error().text(), want.error().text());
      }
      ExpectSame(incremental, full);
      const LeaseList after = incremental.GetLeases();
      if (!before.empty() && after.size() > before.size() && &after[0] == &before[0]) ++kept_and_grown;
      if (::testing::Test::HasFailure()) return;
    }
  }
  // The sequences must have taken the path they are there to check.
  EXPECT_GT(kept_and_grown, kSequences);
}

}  // namespace
}  // namespace collector
