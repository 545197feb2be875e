/*
 * Tests DHCPDInfo::Read against real files written into a ScratchDir, asserting both the returned
 * status text and what the store holds afterwards. The cases cover open and read failures, the
 * line length limit in one pass and in parts, where blocks begin and end, white space, and bytes
 * kept as found. They also cover files replaced, cut, appended to or rewritten while a read is in
 * progress. A test_support::StepObserver handed to the store lets a case change the file at the
 * kOpened and kRead steps, and counting kOpened gives the number of passes a read made. The two
 * threaded tests run a writer beside the reads and stop it through an atomic flag before join.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "collector/dhcpd_info.hpp"
#include "lease_files.hpp"
#include "support/step_observer.hpp"

using namespace std::literals;

namespace collector {
namespace {

using lease_files::HoursFromNow;
using lease_files::ScratchDir;
using lease_files::ServerBlock;

// Gathers the addresses in the store's order, so that a whole list can be compared in one
// assertion.
std::vector<std::string> IPs(const DHCPDInfo& info) {
  std::vector<std::string> out;
  for (const Lease& l : info.GetLeases()) out.emplace_back(l.IP());
  return out;
}

// Sets the access and modification times to the same instant, nanoseconds included; with AT_FDCWD
// a relative path resolves from the working directory, and flag 0 follows symbolic links.
void SetModTime(const std::string& path, std::int64_t sec, long nsec) {
  const struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(Read, EmptyFileGivesNoRecordsAndTheFileTime) {
  ScratchDir dir;
  const std::string path = dir.Write("dhcpd.leases", "");
  // A non-zero nanosecond part checks that GetModTime keeps it while UnixSeconds drops it: both
  // 1717243200.9 and 1717243200 are expected below.
  SetModTime(path, 1717243200, 900'000'000);
  DHCPDInfo info(path);
  ASSERT_TRUE(info.Read().has_value());
  EXPECT_EQ(info.Classify(Instant::Now()), (LeaseCounts{0, 0, 0, 0}));
  EXPECT_EQ(info.GetModTime(), Instant::FromUnix(1717243200, 900'000'000));
  EXPECT_EQ(info.GetModTime().UnixSeconds(), 1717243200);
}

TEST(Read, FailuresAndWhatTheStoreKeeps) {
  ScratchDir dir;
  const std::string path = dir.Path("dhcpd.leases");
  DHCPDInfo info(path);

  // Nothing read yet: a missing file leaves the store empty with the unset time.
  base::Status st = info.Read();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "open " + path + ": no such file or directory");
  EXPECT_EQ(info.GetTotalLeases(), 0);
  EXPECT_TRUE(info.GetModTime().IsUnset());
  EXPECT_EQ(info.GetModTime().UnixSeconds(), -62135596800);

  // One lease ends an hour ahead and one ended an hour ago, which gives the one valid and one
  // expired lease counted after the failed read below.
  dir.Write("dhcpd.leases", ServerBlock("10.0.0.1", HoursFromNow(1)) + ServerBlock("10.0.0.2", HoursFromNow(-1)));
  SetModTime(path, 1700000000, 0);
  ASSERT_TRUE(info.Read().has_value());
  // A copy, compared with later statistics to show that a failed read leaves them as they were.
  const auto stats = info.GetPoolStats();

  // Missing after a good read: the earlier records, time and statistics stay.
  ASSERT_EQ(std::remove(path.c_str()), 0);
  st = info.Read();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "open " + path + ": no such file or directory");
  EXPECT_EQ(IPs(info), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(info.GetModTime(), Instant::FromUnix(1700000000));
  EXPECT_EQ(info.GetValidLeases(), 1);
  EXPECT_EQ(info.GetExpiredLeases(), 1);
  EXPECT_EQ(info.GetPoolStats(), stats);

  // A directory opens but cannot be read: new time, no records.
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  // A new time on the directory shows that the time is taken from the opened path even when its
  // read then fails.
  SetModTime(path, 1710000000, 0);
  st = info.Read();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "read " + path + ": is a directory");
  // Unlike the missing file, this failure drops the records kept from the earlier read, while the
  // pool statistics stay equal to the copy.
  EXPECT_EQ(info.GetTotalLeases(), 0);
  EXPECT_EQ(info.GetModTime(), Instant::FromUnix(1710000000));
  EXPECT_EQ(info.GetPoolStats(), stats);
  ASSERT_EQ(::rmdir(path.c_str()), 0);

  // A FIFO is refused at once instead of blocking the read.
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  // No writer ever opens this FIFO, so a read that blocked on it would hang the test instead of
  // failing.
  st = info.Read();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "read " + path + ": not a regular file");
  EXPECT_EQ(info.GetTotalLeases(), 0);
  ASSERT_EQ(std::remove(path.c_str()), 0);

  // An empty path fails at open, with nothing between "open" and the colon in the message.
  DHCPDInfo empty_path("");
  st = empty_path.Read();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "open : no such file or directory");
}

TEST(Read, NoPermissionIsAnOpenFailure) {
  // Root is not stopped by mode bits, so the chmod to 0 below would not make open fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  ScratchDir dir;
  const std::string path = dir.Write("dhcpd.leases", "");
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  DHCPDInfo info(path);
  const base::Status st = info.Read();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "open " + path + ": permission denied");
}

// A block, a block left open by a long line, and a block after it.
TEST(Read, LineLengthLimit) {
  struct Case {
    std::size_t padding;  // bytes before the blocks, so the line may cross a buffer refill
    std::size_t length;   // bytes of the long line before its line feed
    bool crlf;            // the length includes a carriage return
    bool last;            // the long line ends the file without a line feed
    bool ok;
  };
  // 65535 bytes before the line feed pass and 65536 fail, whether the line ends the file, carries
  // a carriage return or lies after a padding that puts it near a buffer refill.
  const Case cases[] = {
      {0, 65535, false, false, true},
      {0, 65536, false, false, false},
      {0, 65535, false, true, true},
      {0, 65536, false, true, false},
      {0, 65535, true, false, true},
      {0, 65536, true, false, false},
      {1040000, 65535, false, false, true},
      {1040000, 65536, false, false, false},
      {1048576 - 70, 65535, false, true, true},
      {1048576 - 70, 70000, false, false, false},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.padding << " " << c.length << (c.crlf ? " crlf" : "")
                                      << (c.last ? " last" : ""));
    std::string file;
    while (file.size() + 100 < c.padding) file += "# " + std::string(97, 'p') + "\n";
    file += ServerBlock("10.0.0.1", HoursFromNow(1));
    file += "lease 10.0.0.2 {\n  hardware ethernet 01:02:03:04:05:06;\n";
    // Sizes the host name so that the whole line equals c.length: with 65535 and no carriage
    // return, 65535 - 19 gives 65516 quoted bytes plus the 19 bytes of the statement around them.
    const std::size_t quoted = c.length - (c.crlf ? 1 : 0) - "client-hostname \"\";"s.size();
    file += "client-hostname \"" + std::string(quoted, 'h') + "\";" + (c.crlf ? "\r" : "");
    // With c.last the long line ends the file: the block stays open and no third block follows.
    if (!c.last) file += "\n}\n" + ServerBlock("10.0.0.3", HoursFromNow(1));
    // In one pass, and cut into parts read at once: the same failure and the same records.
    for (const std::size_t parts : {1, 3}) {
      SCOPED_TRACE(::testing::Message() << parts << " parts");
      // The same file is read with parts set to 1 and to 3; both must give the same status and
      // records.
      DHCPDInfo info(dir.Write("dhcpd.leases", file), {.parts = {parts, 1}, .observer = nullptr});
      const base::Status st = info.Read();
      EXPECT_EQ(st.has_value(), c.ok);
      if (!c.ok) {
        EXPECT_EQ(st.error().text(), "read " + info.FilePath() + ": line too long");
      }
      const LeaseList all = info.GetLeases();
      ASSERT_EQ(all.size(), c.ok && !c.last ? 3u : 2u);
      EXPECT_EQ(all[1].IP(), "10.0.0.2");
      EXPECT_EQ(all[1].HardwareAddress(), "01:02:03:04:05:06");
      // On failure the over-long line adds nothing, so the record has the hardware address but an
      // empty host name.
      EXPECT_EQ(all[1].Hostname().size(), c.ok ? quoted : 0u);
      // The pool statistics are refreshed from whatever was read, also after the failure.
      EXPECT_EQ(info.GetPoolStats().at("10.0.0.0/24").TotalAddresses, static_cast<std::int64_t>(all.size()));
    }
  }
}

TEST(Read, BlockBoundaries) {
  const std::string file =
      "# The format of this file is documented in the dhcpd.leases(5) manual page.\n"
      "binding state active;\n"  // outside a block: ignored
      "}\n"
      "server-duid \"\\000\\001\";\n"
      "lease 10.0.0.1 {\n"
      "  hardware ethernet aa:aa:aa:aa:aa:aa;\n"
      "lease 10.0.0.2 {\n"  // a header while a block is open parses that block first
      "  option agent.remote-id {\n"
      "  }\n"  // the first closing brace ends the block, nested or not
      "  hardware ethernet bb:bb:bb:bb:bb:bb;\n"
      "}\n"
      "failover peer \"x\" state {\n  my state normal;\n}\n"
      "host h { hardware ethernet cc:cc:cc:cc:cc:cc; }\n"
      "lease 10.0.0.2 {\n  hardware ethernet dd:dd:dd:dd:dd:dd;\n}\n"
      "lease 10.0.0.3 {\n  hardware ethernet ee:ee:ee:ee:ee:ee;";  // never closed
  ScratchDir dir;
  DHCPDInfo info(dir.Write("dhcpd.leases", file));
  ASSERT_TRUE(info.Read().has_value());
  const LeaseList all = info.GetLeases();
  ASSERT_EQ(all.size(), 4u);
  const std::pair<std::string_view, std::string_view> want[] = {{"10.0.0.1", "aa:aa:aa:aa:aa:aa"},
                                                                {"10.0.0.2", ""},
                                                                {"10.0.0.2", "dd:dd:dd:dd:dd:dd"},
                                                                {"10.0.0.3", "ee:ee:ee:ee:ee:ee"}};
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].IP(), want[i].first) << i;
    EXPECT_EQ(all[i].HardwareAddress(), want[i].second) << i;
  }
}

TEST(Read, WhiteSpaceAndLineEndingsMakeNoDifference) {
  // Builds the seven lines of one block, each wrapped in the given leading and trailing bytes and
  // ended by the given line ending.
  const auto block = [](std::string_view pre, std::string_view post, std::string_view eol) {
    std::string b;
    for (const std::string_view line :
         {"lease 10.0.0.9 {"sv, "starts 1 2024/06/01 10:00:00;"sv, "ends 1 2024/06/01 12:00:00;"sv,
          "binding state active;"sv, "hardware ethernet 00:aa:bb:cc:dd:ee;"sv, "client-hostname \"pc\";"sv, "}"sv}) {
      b.append(pre).append(line).append(post).append(eol);
    }
    return b;
  };
  ScratchDir dir;
  const std::string plain = block("", "", "\n");
  // Each variant holds the same statements as plain, with other white space around them and other
  // line endings.
  const std::string variants[] = {block("\t\t", " \t", "\r\n"), block("  ", "\xC2\xA0", "\n"),
                                  block("\xE3\x80\x80", "\r", "\r\n"), block("\xE2\x80\x83", "\v\f", "\n")};
  DHCPDInfo base_info(dir.Write("plain", plain));
  ASSERT_TRUE(base_info.Read().has_value());
  // The record from the plain file is the reference every variant must match field by field.
  const Lease& want = base_info.GetLeases()[0];
  for (const std::string& v : variants) {
    DHCPDInfo info(dir.Write("variant", v));
    ASSERT_TRUE(info.Read().has_value());
    ASSERT_EQ(info.GetTotalLeases(), 1);
    const Lease& got = info.GetLeases()[0];
    EXPECT_EQ(got.IP(), want.IP());
    EXPECT_EQ(got.Hostname(), want.Hostname());
    EXPECT_EQ(got.HardwareAddress(), want.HardwareAddress());
    EXPECT_EQ(got.StartTime(), want.StartTime());
    EXPECT_EQ(got.EndTime(), want.EndTime());
    EXPECT_EQ(got.BindingState(), want.BindingState());
  }
  // A byte that only resembles white space stays part of the line.
  DHCPDInfo odd(dir.Write("odd", "lease 10.0.0.9 {\n}\xA0\n  hardware ethernet x;\n}\n"));
  ASSERT_TRUE(odd.Read().has_value());
  // The line holding the brace and the extra byte does not close the block, so the hardware line
  // that follows still belongs to it.
  EXPECT_EQ(odd.GetLeases()[0].HardwareAddress(), "x");
}

TEST(Read, NulAndInvalidBytesAreKeptAsFound) {
  ScratchDir dir;
  const std::string file =
      "lease 10.0.0.\0"
      "1 {\n  client-hostname \"a\xFF\0b\";\n  \0\0\0\n}\n"s;
  DHCPDInfo info(dir.Write("dhcpd.leases", file));
  ASSERT_TRUE(info.Read().has_value());
  ASSERT_EQ(info.GetTotalLeases(), 1);
  EXPECT_EQ(info.GetLeases()[0].IP(),
            "10.0.0.\0"
            "1"s);
  // The invalid byte and the NUL inside the quotes are kept in the host name.
  EXPECT_EQ(info.GetLeases()[0].Hostname(), "a\xFF\0b"s);
}

// dhcpd writes a fresh file and renames it over the old one; a read in progress keeps the file it
// opened, so each read sees one whole file or the other.
TEST(Read, FileReplacedByRenameWhileReading) {
  ScratchDir dir;
  std::string small, big;
  // 200 blocks against 6000, so a record count names the file a read saw.
  for (int i = 0; i < 200; ++i) small += ServerBlock("10.1.0." + std::to_string(i % 250), HoursFromNow(1));
  for (int i = 0; i < 6000; ++i)
    big += ServerBlock("10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250), HoursFromNow(1));
  const std::string path = dir.Write("dhcpd.leases", big);
  const std::string a = dir.Write("a", small);
  const std::string b = dir.Write("b", big);
  std::atomic<bool> done{false};
  // Copies one of the two files to a temporary name and renames it over the path, alternating, up
  // to 400 times or until done is set.
  std::thread writer([&] {
    for (int i = 0; i < 400 && !done; ++i) {
      const std::string& src = i % 2 == 0 ? a : b;
      const std::string tmp = path + ".tmp";
      std::filesystem::copy_file(src, tmp, std::filesystem::copy_options::overwrite_existing);
      std::filesystem::rename(tmp, path);
    }
  });
  DHCPDInfo info(path);
  int reads = 0;
  for (; reads < 100; ++reads) {
    const base::Status st = info.Read();
    // Any failed read fails the test, since the rename never leaves a partial file at the path.
    if (!st) {
      // The rename can only ever leave a whole file at the path.
      ADD_FAILURE() << st.error().text();
      break;
    }
    const auto total = info.GetTotalLeases();
    // A count of neither 200 nor 6000 would mean records from both files in one read.
    ASSERT_TRUE(total == 200 || total == 6000) << total;
  }
  done = true;
  writer.join();
}

// Ten blocks 10.N.0.10 ... 10.N.0.19 (every block the same length, whatever N).
std::string Blocks(int net, int count, int first = 10) {
  // Numbers hosts from first upward; host numbers of two digits give blocks of one length for a
  // given net, which the cut helper's block arithmetic relies on.
  std::string out;
  for (int i = first; i < first + count; ++i)
    out += ServerBlock("10." + std::to_string(net) + ".0." + std::to_string(i), HoursFromNow(1));
  return out;
}

// The file is changed at chosen points of a read; the read must give the records of one whole
// file, or fail, never a part of a file counted as the whole.
TEST(Read, FileChangedDuringTheRead) {
  using Step = collector::ReadStep;
  // The length of one block, so cut(p, n) truncates the file to exactly n whole blocks.
  const std::size_t block = Blocks(1, 1).size();
  const auto cut = [block](const std::string& path, int blocks) {
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(block * blocks)), 0);
  };
  const auto append = [](const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
  };
  const auto rewrite = [](const std::string& path, int net, std::int64_t mtime) {
    // Truncates and rewrites ten blocks of another net, keeping inode and size, then sets the
    // modification time so the time is under the case's control.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << Blocks(net, 10);  // same inode, same size
    SetModTime(path, mtime, 0);
  };
  struct Case {
    const char* name;
    // Called at every step of every pass (passes count from 1).
    std::function<void(const std::string& path, int pass, Step step)> change;
    int passes;
    bool fails;
    std::int64_t leases;
    const char* first_ip;
  };
  const Case cases[] = {
      {"appended after the last line: the new block waits for the next read",
       [&](const std::string& p, int, Step s) {
         // At kRead the block lands after the bytes this pass read: one pass, ten records, and the
         // new block is left for the next read.
         if (s == Step::kRead) append(p, Blocks(1, 1, 20));
       },
       1, false, 10, "10.1.0.10"},
      {"appended during the read",
       [&](const std::string& p, int, Step s) {
         // Appended right after the open, the block is read in the same pass, giving 11 records.
         if (s == Step::kOpened) append(p, Blocks(1, 1, 20));
       },
       1, false, 11, "10.1.0.10"},
      {"cut short: read again",
       [&](const std::string& p, int pass, Step s) {
         // Cut to four blocks after the first pass read ten, so a second pass reads the four.
         if (pass == 1 && s == Step::kRead) cut(p, 4);
       },
       2, false, 4, "10.1.0.10"},
      {"cut short at every pass: fails with the second pass's records",
       [&](const std::string& p, int pass, Step s) {
         // Pass 1 reads 10 and cuts to 5; pass 2 reads those 5 and cuts to 2; the read then fails,
         // keeping the 5 records of the second pass.
         if (s == Step::kRead) cut(p, pass == 1 ? 5 : 2);
       },
       2, true, 5, "10.1.0.10"},
      {"rewritten in place at the same size: read again",
       [&](const std::string& p, int pass, Step s) {
         // The rewrite moves the time by 100 seconds, so a second pass reads net 9's ten records.
         if (pass == 1 && s == Step::kRead) rewrite(p, 9, 1700000100);
       },
       2, false, 10, "10.9.0.10"},
      {"rewritten in place at every pass",
       [&](const std::string& p, int pass, Step s) {
         // Each pass rewrites again; the read fails after two passes, keeping the records of net 9
         // that the second pass read.
         if (s == Step::kRead) rewrite(p, pass == 1 ? 9 : 8, 1700000000 + pass);
       },
       2, true, 10, "10.9.0.10"},
      {"shorter for a while, then longer than at the open",
       [&](const std::string& p, int pass, Step s) {
         if (pass != 1) return;
         // Cut to three blocks at the open and then grown by nine to twelve, more than the ten at
         // the open, so a second pass reads twelve.
         if (s == Step::kOpened) cut(p, 3);
         if (s == Step::kRead) append(p, Blocks(9, 9));
       },
       2, false, 12, "10.1.0.10"},
      {"grew during the read, then cut below what was read",
       [&](const std::string& p, int pass, Step s) {
         if (pass != 1) return;
         // Twelve blocks are read, then the file is cut to eleven, below what was read; a second
         // pass reads eleven.
         if (s == Step::kOpened) append(p, Blocks(1, 2, 20));
         if (s == Step::kRead) cut(p, 11);
       },
       2, false, 11, "10.1.0.10"},
      {"a new file renamed over it leaves the open one as it was",
       [&](const std::string& p, int, Step s) {
         if (s != Step::kRead) return;
         // The rename leaves the open descriptor on the old file, so the single pass still gives
         // net 1's ten records.
         const std::string fresh = p + ".new";
         std::ofstream(fresh, std::ios::binary) << Blocks(9, 10);
         ASSERT_EQ(::rename(fresh.c_str(), p.c_str()), 0);
       },
       1, false, 10, "10.1.0.10"},
      {"a change of mode moves only the change time",
       [&](const std::string& p, int, Step s) {
         if (s == Step::kRead) {
           // The mode change moves only the change time, and the read still succeeds in one pass.
           ASSERT_EQ(::chmod(p.c_str(), 0600), 0);
         }
       },
       1, false, 10, "10.1.0.10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.Write("dhcpd.leases", Blocks(1, 10));
    SetModTime(path, 1700000000, 0);
    // Counted on each kOpened, so a case's callback knows which pass it is in.
    int pass = 0;
    test_support::StepObserver observer([&](Step s) {
      if (s == Step::kOpened) ++pass;
      c.change(path, pass, s);
    });
    DHCPDInfo info(path, {.parts = {}, .observer = &observer});
    const base::Status st = info.Read();
    // The number of times the file was opened must match the case's expected passes.
    EXPECT_EQ(pass, c.passes);
    if (c.fails) {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().text(), "read " + path + ": file changed while reading");
    } else {
      EXPECT_TRUE(st.has_value()) << st.error().text();
    }
    EXPECT_EQ(info.GetTotalLeases(), c.leases);
    // Every case leaves records, so the first one can be checked.
    ASSERT_FALSE(info.GetLeases().empty());
    EXPECT_EQ(info.GetLeases()[0].IP(), c.first_ip);
  }
}

// A real writer cutting the file and writing it again while it is read: every read gives some
// records or fails as a changed file, and nothing else goes wrong.
TEST(Read, FileTruncatedWhileReading) {
  ScratchDir dir;
  std::string big;
  for (int i = 0; i < 8000; ++i)
    big += ServerBlock("10.3." + std::to_string(i / 250) + "." + std::to_string(i % 250), HoursFromNow(1));
  const std::string path = dir.Write("dhcpd.leases", big);
  std::atomic<bool> done{false};
  std::thread cutter([&] {
    for (int i = 0; i < 300 && !done; ++i) {
      // Truncates to a length stepping through the file ((i * 7919) % size), then writes the whole
      // file again, so a read may meet a short, empty or refilled file.
      ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>((i * 7919) % big.size())), 0);
      std::ofstream(path, std::ios::binary | std::ios::trunc) << big;
    }
  });
  DHCPDInfo info(path);
  // One store reads in one pass and the other in four parts; both read in each of the 60 rounds.
  DHCPDInfo in_parts(path, {.parts = {4, 1}, .observer = nullptr});
  for (int i = 0; i < 60; ++i) {
    for (DHCPDInfo* store : {&info, &in_parts}) {
      const base::Status st = store->Read();
      if (!st) {
        // The only failure allowed is the changed-file error.
        ASSERT_EQ(st.error().text(), "read " + path + ": file changed while reading");
      }
      // No read may count more than the 8000 blocks of the full file.
      ASSERT_LE(store->GetTotalLeases(), 8000);
    }
  }
  done = true;
  cutter.join();
}

}  // namespace
}  // namespace collector
