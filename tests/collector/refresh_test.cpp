// Refresh: a read that keeps the last read's records when the file is, by its status, the same, and
// adds to them when it only grew.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "collector/dhcpd_info.hpp"
#include "lease_files.hpp"

namespace collector {
namespace {

using lease_files::HoursFromNow;
using lease_files::ScratchDir;
using lease_files::ServerBlock;

std::vector<std::string> IPs(const DHCPDInfo& info) {
  std::vector<std::string> out;
  for (const Lease& l : info.GetLeases()) out.emplace_back(l.IP());
  return out;
}

// Sets both times of path to those it had in `st`, as a careless tool restoring them would.
void RestoreTimes(const std::string& path, const struct stat& st) {
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st;
}

// Returns once the file system's clock has moved past path's change time, so that a change made
// now gives the file another change time (the kernel's clock for them is coarse).
void PastChangeTimeOf(const ScratchDir& dir, const std::string& path) {
  const struct stat st = StatOf(path);
  const std::string probe = dir.Path("probe");
  for (int i = 0; i < 100000; ++i) {
    dir.Write("probe", std::to_string(i));
    const struct stat p = StatOf(probe);
    if (p.st_ctim.tv_sec > st.st_ctim.tv_sec ||
        (p.st_ctim.tv_sec == st.st_ctim.tv_sec && p.st_ctim.tv_nsec > st.st_ctim.tv_nsec)) {
      return;
    }
    ::usleep(100);
  }
  ADD_FAILURE() << "the change time never moved";
}

TEST(Refresh, KeepsTheRecordsOnlyWhileTheFileIsTheSame) {
  const std::string first = ServerBlock("10.0.0.1", HoursFromNow(1)) + ServerBlock("10.0.0.2", HoursFromNow(-1));
  // The same length as `first`, other addresses.
  const std::string other = ServerBlock("10.0.0.3", HoursFromNow(1)) + ServerBlock("10.0.0.4", HoursFromNow(-1));
  struct Case {
    const char* name;
    std::function<void(ScratchDir&, const std::string& path)> change;
    std::vector<std::string> ips;  // what the store holds afterwards
    bool kept;                     // the records of the first read are the ones held (and added to)
  };
  const std::vector<Case> cases = {
      {"unchanged", [](ScratchDir&, const std::string&) {}, {"10.0.0.1", "10.0.0.2"}, true},
      {"appended",
       // The same bytes first: times written anew could fall in the next second.
       [&](ScratchDir& dir, const std::string&) {
         dir.Write("dhcpd.leases", first + ServerBlock("10.0.0.9", HoursFromNow(2)));
       },
       {"10.0.0.1", "10.0.0.2", "10.0.0.9"},
       true},
      {"rewritten in place, same size, times put back (the change time still moves)",
       [&](ScratchDir& dir, const std::string& path) {
         const struct stat before = StatOf(path);
         dir.Write("dhcpd.leases", other);
         RestoreTimes(path, before);
       },
       {"10.0.0.3", "10.0.0.4"},
       false},
      {"rewritten in place and grown (the bytes before the earlier end differ)",
       [&](ScratchDir& dir, const std::string&) {
         dir.Write("dhcpd.leases", other + ServerBlock("10.0.0.9", HoursFromNow(2)));
       },
       {"10.0.0.3", "10.0.0.4", "10.0.0.9"},
       false},
      {"renamed over by a file of the same size and times",
       [&](ScratchDir& dir, const std::string& path) {
         const struct stat before = StatOf(path);
         dir.Replace("dhcpd.leases", other);
         RestoreTimes(path, before);
       },
       {"10.0.0.3", "10.0.0.4"},
       false},
      {"only the mode changed",
       [](ScratchDir&, const std::string& path) { ASSERT_EQ(::chmod(path.c_str(), 0600), 0); },
       {"10.0.0.1", "10.0.0.2"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.Write("dhcpd.leases", first);
    DHCPDInfo info(path);
    ASSERT_TRUE(info.Read().has_value());
    // Held, so that a new read cannot reuse the memory of these records.
    const LeaseList before = info.GetLeases();
    PastChangeTimeOf(dir, path);
    c.change(dir, path);
    ASSERT_TRUE(info.Refresh().has_value());
    EXPECT_EQ(IPs(info), c.ips);
    const LeaseList after = info.GetLeases();
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(&after[0] == &before[0], c.kept);
    EXPECT_EQ(info.GetModTime(), Instant::FromUnix(StatOf(path).st_mtim.tv_sec, StatOf(path).st_mtim.tv_nsec));
  }
}

TEST(Refresh, ReadsAgainAfterAFailedReadAndFailsAsReadDoes) {
  ScratchDir dir;
  const std::string good = ServerBlock("10.0.0.1", HoursFromNow(1));
  // A line over the limit fails the read part-way.
  const std::string path = dir.Write("dhcpd.leases", good + std::string(DHCPDInfo::kMaxLineBytes + 1, 'x') + "\n");
  DHCPDInfo info(path);
  ASSERT_FALSE(info.Read().has_value());
  // The same failing file: not kept, read again, failing again.
  const base::Status again = info.Refresh();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "read " + path + ": line too long");

  dir.Write("dhcpd.leases", good);
  ASSERT_TRUE(info.Refresh().has_value());
  ASSERT_TRUE(info.Refresh().has_value());
  std::filesystem::remove(path);
  const base::Status gone = info.Refresh();
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().text(), "open " + path + ": no such file or directory");
  EXPECT_EQ(IPs(info), std::vector<std::string>{"10.0.0.1"});
}

}  // namespace
}  // namespace collector
