/*
 * Implements the process-wide logger. Default builds one Logger on standard error in the initial
 * time form, InitDefaultLog later points it at standard output in the configured form, and the
 * free functions at the end forward to it. Each Log call checks the threshold without the lock and
 * reads both clocks first. It then formats the whole line and writes it while holding the lock, so
 * lines from different threads never interleave.
 */
#include "logger/logger.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <utility>

#include "base/error.hpp"
#include "base/write_all.hpp"
#include "logger/instance.hpp"

namespace logger {

namespace {

// Taken while the process starts, for the seconds-since-start stamp of coloured initial lines.
const std::chrono::steady_clock::time_point kProcessStart = std::chrono::steady_clock::now();

}  // namespace

Logger::Logger(int fd, std::string output_name, TimeForm form, std::chrono::steady_clock::time_point start,
               int error_fd)
    : fd_(fd), output_name_(std::move(output_name)), form_(form), start_(start), error_fd_(error_fd) {}

void Logger::Configure(int fd, std::string output_name, TimeForm form) {
  const std::lock_guard lock(mu_);
  fd_ = fd;
  output_name_ = std::move(output_name);
  form_ = form;
  is_terminal_ = -1;
}

void Logger::SetFormat(Format format) {
  const std::lock_guard lock(mu_);
  format_ = format;
}

void Logger::Log(Level level, std::string_view message) {
  // Levels are ordered from panic (0) to trace (6). With the threshold at info (4), a debug line
  // (5) returns here before any clock is read or the lock is taken.
  if (!Enabled(level)) return;
  const auto wall = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_);
  const std::lock_guard lock(mu_);
  std::string line;
  if (format_ == Format::kJson) {
    AppendJsonLine(line, wall, level, message);
  } else {
    // The terminal test runs once per formatter and is cached. Configure resets it to -1, so a new
    // fd is tested at its first plain or coloured line. JSON lines never test it.
    if (is_terminal_ < 0) is_terminal_ = ::isatty(fd_) == 1 ? 1 : 0;
    line =
        FormatLine(form_, is_terminal_ == 1, LineTime{wall, static_cast<std::int64_t>(since.count())}, level, message);
  }
  // A failed write drops the line without a retry and sends one report line to error_fd_.
  if (const int err = base::WriteAll(fd_, line); err != 0) {
    const std::string report = "Failed to write to log, " + base::SysError("write", output_name_, err).text() + "\n";
    if (base::WriteAll(error_fd_, report) != 0) {
      // Nowhere left to report to.
    }
  }
}

Logger& Default() {
  // Built at the first call. It counts seconds from kProcessStart, which is taken during start-up,
  // not from the first log line.
  static Logger instance(2, "/dev/stderr", TimeForm::kInitial, kProcessStart);
  return instance;
}

void InitDefaultLog() {
  // Pick up TZ once more: localtime_r alone does not re-read it.
  tzset();
  Default().Configure(1, "/dev/stdout", TimeForm::kConfigured);
  Default().SetLevel(Level::kInfo);
}

void SetLevel(Level level) { Default().SetLevel(level); }
void SetFormat(Format format) { Default().SetFormat(format); }
Level GetLevel() { return Default().GetLevel(); }
bool Enabled(Level level) { return Default().Enabled(level); }
void Log(Level level, std::string_view message) { Default().Log(level, message); }

}  // namespace logger
