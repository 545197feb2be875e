// Reading real files: includes relative to the including file, refusing what is not a regular file, and the
// stamps that tell a caller when to read again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dhcpconf/read.hpp"
#include "pool_summary.hpp"
#include "support/temp_dir.hpp"

namespace dhcpconf {
namespace {

using test_support::TempDir;
using testing::Summaries;

// Sets both the access and modification times of path to whole seconds. A test can then put a time
// back exactly and show that Changed looks at more than the time.
void SetMtime(const std::string& path, std::time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void Append(const std::string& path, const std::string& text) {
  // Append mode adds the text at the end, growing the file without rewriting what it held.
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << text;
}

TEST(ReadFiles, RelativeIncludesFollowTheIncludingFile) {
  TempDir dir;
  const std::string main = dir.Write("etc/dhcpd.conf", "include \"conf.d/office.conf\";\n");
  dir.Write("etc/conf.d/office.conf",
            "subnet 10.6.0.0 netmask 255.255.255.0 {\n  pool { include \"ranges.conf\"; }\n"
            "  pool { include \"../../shared/more.conf\"; }\n}\n");
  dir.Write("etc/conf.d/ranges.conf", "range 10.6.0.10 10.6.0.19;\n");
  dir.Write("shared/more.conf", "range 10.6.0.100 10.6.0.119;\n");
  // A file of the same name beside the main one must not be the one read.
  dir.Write("etc/ranges.conf", "range 10.9.9.9;\n");

  // Each include resolves against the directory of the file that names it. ranges.conf named in
  // conf.d/office.conf is etc/conf.d/ranges.conf, not the etc/ranges.conf beside dhcpd.conf.
  const auto snap = Read(main);
  ASSERT_TRUE(snap) << snap.error().text();
  EXPECT_EQ(Summaries(snap->pools),
            (std::vector<std::string>{"10.6.0.0/24/pool1 [10.6.0.0/24] 10.6.0.0/24: 10.6.0.10-10.6.0.19",
                                      "10.6.0.0/24/pool2 [10.6.0.0/24] 10.6.0.0/24: 10.6.0.100-10.6.0.119"}));
  // The two pool includes come third and fourth among the files read. The stored path keeps the
  // ".." steps as they were joined instead of normalizing them.
  ASSERT_EQ(snap->files.size(), 4u);
  EXPECT_EQ(snap->files[2].path, dir.Path("etc/conf.d/ranges.conf"));
  EXPECT_EQ(snap->files[3].path, dir.Path("etc/conf.d/../../shared/more.conf"));
  for (const FileStamp& f : snap->files) EXPECT_TRUE(f.exists) << f.path;
}

TEST(ReadFiles, OnlyRegularFilesOfBoundedSize) {
  TempDir dir;
  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir.Write("big.conf", std::string(4096, '#'));
  struct Case {
    std::string path;
    std::string error;
  };
  // A refused include is reported at the include line of the file that named it. When the main
  // path itself is refused, the error has no file:line prefix, as in the fifo, absent and big
  // cases.
  const Case cases[] = {
      {dir.Write("zero.conf", "include \"/dev/zero\";\n"),
       dir.Path("zero.conf") + ":1: include: read /dev/zero: not a regular file"},
      {dir.Write("dir.conf", "\ninclude \"sub\";\n"),
       dir.Path("dir.conf") + ":2: include: read " + dir.Path("sub") + ": not a regular file"},
      {fifo, "read " + fifo + ": not a regular file"},
      {dir.Path("absent.conf"), "open " + dir.Path("absent.conf") + ": no such file or directory"},
      {big, "read " + big + ": larger than 1024 bytes"},
  };
  // sub is created after the case texts are written but before any read, so dir.conf's include
  // meets a directory.
  std::filesystem::create_directory(dir.Path("sub"));
  Limits limits;
  limits.max_file_bytes = 1024;
  for (const Case& c : cases) {
    const auto snap = Read(c.path, limits);
    ASSERT_FALSE(snap) << c.path;
    EXPECT_EQ(snap.error().text(), c.error);
  }
}

TEST(ReadFiles, UnreadableFileIsAnError) {
  // Root ignores the mode bits, so chmod 0 would not make the file unreadable.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  const std::string main = dir.Write("d.conf", "include \"secret.conf\";\n");
  const std::string locked = dir.Write("secret.conf", "range 10.0.0.1;\n");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  const auto snap = Read(main);
  ASSERT_FALSE(snap);
  EXPECT_EQ(snap.error().text(), main + ":1: include: open " + locked + ": permission denied");
}

TEST(ReadFiles, StampsSeeEveryKindOfChange) {
  TempDir dir;
  const std::string main = dir.Write("d.conf", "subnet 10.7.0.0 netmask 255.255.255.0 { include \"r.conf\"; }\n");
  const std::string inc = dir.Write("r.conf", "range 10.7.0.1;\n");
  // Both files get a fixed time first, so later steps can restore it and leave size or identity as
  // the only change.
  SetMtime(main, 1'600'000'000);
  SetMtime(inc, 1'600'000'000);

  auto snap = Read(main);
  ASSERT_TRUE(snap) << snap.error().text();
  EXPECT_FALSE(snap->Changed());
  // A second call still gives false, so checking does not itself alter the stamps.
  EXPECT_FALSE(snap->Changed());

  // Touched: the same bytes, a new time.
  SetMtime(inc, 1'600'000'100);
  EXPECT_TRUE(snap->Changed());
  snap = Read(main);
  ASSERT_TRUE(snap);
  EXPECT_FALSE(snap->Changed());

  // Grown, with the time set back to what it was.
  Append(inc, "range 10.7.0.2;\n");
  // The time goes back to its earlier value after the file grows, so only the larger size can show
  // the change.
  SetMtime(inc, 1'600'000'100);
  EXPECT_TRUE(snap->Changed());
  snap = Read(main);
  ASSERT_TRUE(snap);
  ASSERT_EQ(snap->pools.at(0).ranges.size(), 2u);

  // Replaced by another file of the same size and time.
  const std::string replacement = dir.Write("r.conf.new", "range 10.7.0.3;\nrange 10.7.0.4;\n");
  // The file after the append holds two 16-byte lines, 32 bytes, and the replacement is also 32
  // bytes with the same time. Changed must therefore notice something besides size and time after
  // the rename.
  SetMtime(replacement, 1'600'000'100);
  ASSERT_EQ(std::rename(replacement.c_str(), inc.c_str()), 0);
  EXPECT_TRUE(snap->Changed());
  snap = Read(main);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->pools.at(0).ranges.at(0).first, "10.7.0.3");

  // Removed.
  ASSERT_EQ(std::remove(inc.c_str()), 0);
  EXPECT_TRUE(snap->Changed());
}

TEST(ReadFiles, FailedReadStillTellsWhenToTryAgain) {
  TempDir dir;
  const std::string main = dir.Write("d.conf", "include \"late.conf\";\n");
  std::vector<FileStamp> seen;
  // The third argument collects stamps even when Read fails. That includes one for the include
  // that could not be opened, marked as not existing.
  const auto snap = Read(main, {}, &seen);
  ASSERT_FALSE(snap);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].exists);
  EXPECT_EQ(seen[1].path, dir.Path("late.conf"));
  EXPECT_FALSE(seen[1].exists);
  // Nothing has changed yet, so the stamps of the failed read report no change until late.conf
  // appears.
  EXPECT_FALSE(AnyChanged(seen));

  dir.Write("late.conf", "");
  EXPECT_TRUE(AnyChanged(seen));
  std::vector<FileStamp> again;
  const auto fixed = Read(main, {}, &again);
  ASSERT_TRUE(fixed) << fixed.error().text();
  // The stamps collected on a successful read equal the ones kept in the snapshot.
  EXPECT_EQ(again, fixed->files);
  EXPECT_FALSE(AnyChanged(again));
}

}  // namespace
}  // namespace dhcpconf
