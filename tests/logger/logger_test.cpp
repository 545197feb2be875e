/*
 * Tests a logger that writes one line per message to a file descriptor it is handed. Pipe collects
 * what was written as a string once writing is finished, Terminal gives a pseudo-terminal for
 * output meant for a terminal, and Lines splits collected text while checking that it ends in a
 * line feed. The tests cover the level threshold, the two time forms and switching output with
 * Configure, write failures reported to a second descriptor, whole lines from concurrent threads,
 * the process-wide functions moving from standard error to standard output, and the JSON format.
 */
#include "logger/instance.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// A pipe whose read end is drained after the writer is done.
struct Pipe {
  // Both ends start at -1 so the destructor skips any end that was never opened, including when
  // pipe() fails.
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (const int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  int WriteEnd() const { return fds[1]; }
  // Closing the write end first lets read stop at end of file instead of blocking once the buffer
  // is empty. The -1 keeps the destructor from closing that end a second time.
  std::string Drain() {
    ::close(fds[1]);
    fds[1] = -1;
    std::string out;
    char buf[4096];
    // The loop stops on 0 (end of file) or -1 (error), so a read error returns whatever arrived
    // before it.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
};

// A pseudo-terminal: the logger writes to its slave side, the test reads what arrived at the
// master side. Not every test machine has one to give.
struct Terminal {
  int master = -1;
  int slave = -1;
  Terminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    // On any failure slave stays -1, so Open() returns false and the terminal tests skip.
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Terminal() {
    for (const int fd : {slave, master}) {
      if (fd >= 0) ::close(fd);
    }
  }
  [[nodiscard]] bool Open() const { return slave >= 0; }
  std::string Read() const {
    char buf[512];
    // This is a single read, so it returns what has arrived so far. It returns an empty string on
    // error or end of file.
    const ssize_t n = ::read(master, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }
};

// Splits text on '\n' and drops the feeds, so "a\nb\n" gives {"a", "b"} with start ending at 4,
// the size. A trailing piece without a feed is not returned, and the EXPECT flags it.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  EXPECT_EQ(start, text.size()) << "output does not end with a line feed";
  return lines;
}

}  // namespace

// With the default Info threshold, Debug is dropped. After SetLevel(kDebug), Trace is still
// dropped. At Error, Warning is dropped but Fatal passes, which leaves four lines.
TEST(Logger, ThresholdDecidesWhichLinesAreWritten) {
  Pipe out;
  logger::Logger log(out.WriteEnd(), "/dev/stdout", logger::TimeForm::kConfigured);
  EXPECT_EQ(log.GetLevel(), logger::Level::kInfo);
  log.Log(logger::Level::kDebug, "hidden");
  log.Log(logger::Level::kInfo, "shown info");
  log.Log(logger::Level::kError, "shown error");
  log.SetLevel(logger::Level::kDebug);
  EXPECT_TRUE(log.Enabled(logger::Level::kDebug));
  EXPECT_FALSE(log.Enabled(logger::Level::kTrace));
  log.Log(logger::Level::kDebug, "now debug");
  log.Log(logger::Level::kTrace, "still hidden");
  log.SetLevel(logger::Level::kError);
  log.Log(logger::Level::kWarning, "hidden warning");
  log.Log(logger::Level::kFatal, "fatal");

  const auto lines = Lines(out.Drain());
  ASSERT_EQ(lines.size(), 4u);
  // Messages containing spaces are quoted, but the single word "fatal" is not.
  const std::string expected[] = {R"re(level=info msg="shown info")re", R"re(level=error msg="shown error")re",
                                  R"re(level=debug msg="now debug")re", "level=fatal msg=fatal"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_THAT(lines[i],
                testing::MatchesRegex(R"re(time="[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}" .*)re"));
    // Prefixing `" ` ties each expected tail to the closing quote of the time field, so nothing
    // may sit between the time and the level.
    EXPECT_THAT(lines[i], testing::EndsWith("\" " + expected[i]));
  }
}

TEST(Logger, InitialFormUsesRfc3339AndConfigureSwitchesOutput) {
  Pipe first;
  Pipe second;
  logger::Logger log(first.WriteEnd(), "/dev/stderr", logger::TimeForm::kInitial);
  log.Log(logger::Level::kInfo, "=== 注册 DHCP 租约指标收集器 ===");
  log.Configure(second.WriteEnd(), "/dev/stdout", logger::TimeForm::kConfigured);
  log.Log(logger::Level::kInfo, "tarnwick version 1.0.0");

  // kInitial writes an RFC 3339 time with a T and a zone, while kConfigured (checked below) writes
  // a date, a space and a time with no zone.
  EXPECT_THAT(first.Drain(), testing::MatchesRegex(R"re(time="[0-9-]+T[0-9:]+(Z|[+-][0-9][0-9]:[0-9][0-9])" )re"
                                                   R"re(level=info msg="=== 注册 DHCP 租约指标收集器 ===")re"
                                                   "\n"));
  EXPECT_THAT(second.Drain(),
              testing::MatchesRegex(R"re(time="[0-9-]+ [0-9:]+" level=info msg="tarnwick version 1.0.0")re"
                                    "\n"));
}

TEST(Logger, FailedWriteIsReportedAndTheLineDropped) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  Pipe errors;
  // The fifth argument is where write failures go. /dev/full fails every write with "no space left
  // on device", so each message gives one report. The report names the path passed as the second
  // argument, and the line itself is dropped.
  logger::Logger log(full, "/dev/stdout", logger::TimeForm::kConfigured, std::chrono::steady_clock::now(),
                     errors.WriteEnd());
  log.Log(logger::Level::kInfo, "lost");
  log.Log(logger::Level::kWarning, "lost too");
  ::close(full);
  EXPECT_EQ(errors.Drain(),
            "Failed to write to log, write /dev/stdout: no space left on device\n"
            "Failed to write to log, write /dev/stdout: no space left on device\n");
}

TEST(Logger, ClosedPipeIsReportedWithoutDying) {
  // A logger must survive its reader going away; the process ignores SIGPIPE for this.
  const auto previous = ::signal(SIGPIPE, SIG_IGN);
  Pipe out;
  Pipe errors;
  ::close(out.fds[0]);
  out.fds[0] = -1;
  logger::Logger log(out.WriteEnd(), "/dev/stdout", logger::TimeForm::kConfigured, std::chrono::steady_clock::now(),
                     errors.WriteEnd());
  log.Log(logger::Level::kError, "nobody reads this");
  ::signal(SIGPIPE, previous);
  EXPECT_EQ(errors.Drain(), "Failed to write to log, write /dev/stdout: broken pipe\n");
}

TEST(Logger, ConcurrentLinesNeverInterleave) {
  Pipe out;
  logger::Logger log(out.WriteEnd(), "/dev/stdout", logger::TimeForm::kConfigured);
  constexpr int kThreads = 4;
  // No one reads until every thread has joined, so 200 lines of about 150 bytes (roughly 30 KB)
  // must fit in the pipe buffer, or the writers would block.
  constexpr int kLines = 50;  // small enough to fit the pipe's buffer without a reader
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      const std::string message = "线程 " + std::string(100, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) log.Log(logger::Level::kInfo, message);
    });
  }
  for (auto& th : threads) th.join();
  const auto lines = Lines(out.Drain());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  int per_thread[kThreads] = {};
  for (const auto& line : lines) {
    const auto msg = line.find(" level=info msg=\"线程 ");
    ASSERT_NE(msg, std::string::npos) << line;
    const std::string tail = line.substr(msg + std::string_view(" level=info msg=\"线程 ").size());
    // 101 is the 100 repeated letters plus the closing quote, so any other length means part of
    // another thread's line was spliced in.
    ASSERT_EQ(tail.size(), 101u) << line;
    const int t = tail[0] - 'a';
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    // Every character must match the first, which identifies the thread and rules out mixed
    // content.
    EXPECT_EQ(tail, std::string(100, tail[0]) + "\"") << line;
    ++per_thread[t];
  }
  for (const int n : per_thread) EXPECT_EQ(n, kLines);
}

TEST(Logger, TerminalGetsColouredLinesDecidedPerFormatter) {
  const Terminal terminal;
  if (!terminal.Open()) GTEST_SKIP() << "no pseudo-terminal available";
  Pipe plain;
  logger::Logger log(terminal.slave, "/dev/stdout", logger::TimeForm::kConfigured);
  log.Log(logger::Level::kWarning, "on a terminal");
  log.Configure(plain.WriteEnd(), "/dev/stdout", logger::TimeForm::kConfigured);
  log.Log(logger::Level::kWarning, "on a pipe");

  const std::string seen = terminal.Read();
  ASSERT_FALSE(seen.empty());
  // On a terminal the level is written in ANSI colour 33 and followed by a reset, before the
  // bracketed time.
  EXPECT_THAT(seen, testing::StartsWith("\x1b[33mWARN\x1b[0m["));
  // The 13-character message is padded with 31 spaces to 44 columns before the separator.
  EXPECT_THAT(seen, testing::HasSubstr("] on a terminal" + std::string(31, ' ') + " "));
  // The formatter is chosen for each output, so after Configure to a pipe the plain time= form
  // returns.
  EXPECT_THAT(plain.Drain(), testing::StartsWith("time=\""));
}

TEST(Logger, ProcessLoggerMovesFromStandardErrorToStandardOutput) {
  Pipe out;
  Pipe err;
  // Flushing stdout first stops buffered stdio output from landing in the test's pipe after dup2.
  std::fflush(stdout);
  // The copies restore the real descriptors 1 and 2 afterwards.
  const int saved_out = ::dup(1);
  const int saved_err = ::dup(2);
  ::dup2(out.WriteEnd(), 1);
  ::dup2(err.WriteEnd(), 2);
  // Before InitDefaultLog, the process logger writes to descriptor 2 in the RFC 3339 form at the
  // Info threshold, which is why the Debugf below is dropped.
  logger::Infof("{} {}", "before", "set-up");
  logger::Debugf("hidden {}", 1);
  // From here on the process logger writes to descriptor 1.
  logger::InitDefaultLog();
  logger::Infof("after set-up");
  logger::SetLevel(logger::Level::kDebug);
  const bool debug_enabled = logger::Enabled(logger::Level::kDebug);
  logger::Debugf("调试模式已启用");
  // Resetting the level keeps the later output of other tests at Info.
  logger::SetLevel(logger::Level::kInfo);
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  ::close(saved_out);
  ::close(saved_err);

  EXPECT_TRUE(debug_enabled);
  EXPECT_THAT(err.Drain(), testing::MatchesRegex(R"re(time="[0-9-]+T[0-9:+Z-]+" level=info msg="before set-up")re"
                                                 "\n"));
  const auto lines = Lines(out.Drain());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], testing::EndsWith(R"re(" level=info msg="after set-up")re"));
  EXPECT_THAT(lines[1], testing::EndsWith(R"re(" level=debug msg="调试模式已启用")re"));
}

// JSON lines are written as they are, on a terminal too: whoever asks for them reads them by machine.
TEST(Logger, JsonFormatOnEveryOutput) {
  const Terminal terminal;
  if (!terminal.Open()) GTEST_SKIP() << "no pseudo-terminal available";
  Pipe plain;
  logger::Logger log(terminal.slave, "/dev/stdout", logger::TimeForm::kConfigured);
  // The format is set before Configure and is still in effect afterwards, as the pipe check below
  // shows.
  log.SetFormat(logger::Format::kJson);
  log.Log(logger::Level::kWarning, "on a terminal");
  log.Configure(plain.WriteEnd(), "/dev/stdout", logger::TimeForm::kConfigured);
  log.Log(logger::Level::kInfo, "on a pipe");

  // JSON lines on a terminal start directly with the brace, with no colour prefix.
  EXPECT_THAT(terminal.Read(), testing::StartsWith("{\"time\":\""));
  EXPECT_THAT(plain.Drain(), testing::MatchesRegex(R"(\{"time":"[^"]+","level":"info","msg":"on a pipe"\}
)"));
}
