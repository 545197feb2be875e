// The logger object behind the free functions of logger.hpp: a threshold, and a formatter with
// its output, changed together under one lock so lines never interleave.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "logger/format.hpp"
#include "logger/logger.hpp"

namespace logger {

class Logger {
 public:
  // Writes to fd (named output_name in failure reports); failures are reported on error_fd.
  Logger(int fd, std::string output_name, TimeForm form,
         std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), int error_fd = 2);

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void SetLevel(Level level) noexcept {
    threshold_.store(static_cast<std::uint32_t>(level), std::memory_order_relaxed);
  }
  [[nodiscard]] Level GetLevel() const noexcept {
    return static_cast<Level>(threshold_.load(std::memory_order_relaxed));
  }
  [[nodiscard]] bool Enabled(Level level) const noexcept {
    return static_cast<std::uint32_t>(level) <= threshold_.load(std::memory_order_relaxed);
  }

  // Formats and writes one line if level passes the threshold. A failed write is reported on the
  // error output ("Failed to write to log, write <output>: <reason>") and the line is dropped.
  void Log(Level level, std::string_view message);

  void SetFormat(Format format);

  // Installs a new formatter of the given form writing to fd. Whether fd is a terminal is decided
  // afresh at the next line.
  void Configure(int fd, std::string output_name, TimeForm form);

 private:
  std::atomic<std::uint32_t> threshold_{static_cast<std::uint32_t>(Level::kInfo)};
  // Guards fd_, output_name_, form_, format_, is_terminal_, start_ and error_fd_, and keeps lines whole:
  // one line is formatted and written at a time.
  std::mutex mu_;
  int fd_;
  std::string output_name_;
  TimeForm form_;
  Format format_ = Format::kLogfmt;
  int is_terminal_ = -1;  // -1 until the formatter's first line
  std::chrono::steady_clock::time_point start_;
  int error_fd_;
};

// The process-wide logger, in its initial form until InitDefaultLog: standard error, RFC 3339
// times, threshold info.
[[nodiscard]] Logger& Default();

}  // namespace logger
