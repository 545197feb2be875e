// Cost of one log line: formatting alone, and formatting plus the write under the lock.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <ctime>

#include "logger/format.hpp"
#include "logger/instance.hpp"

namespace {

constexpr std::string_view kAscii = "tarnwick version 1.0.0";
constexpr std::string_view kChinese = "成功从 /etc/kelm-exporter/tarnwick.yaml 加载配置";

void BM_FormatPlain(benchmark::State& state) {
  const logger::LineTime at{std::time(nullptr), 0};
  // Arg 0 formats the ASCII message, Arg 1 the one with multi-byte UTF-8 text.
  const std::string_view message = state.range(0) == 0 ? kAscii : kChinese;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        logger::FormatLine(logger::TimeForm::kConfigured, false, at, logger::Level::kInfo, message));
  }
}
BENCHMARK(BM_FormatPlain)->Arg(0)->Arg(1);

void BM_FormatColoured(benchmark::State& state) {
  const logger::LineTime at{std::time(nullptr), 3};
  for (auto _ : state) {
    // Uses the kInitial time form with colour on, against the plain benchmark's kConfigured form
    // without colour.
    benchmark::DoNotOptimize(logger::FormatLine(logger::TimeForm::kInitial, true, at, logger::Level::kInfo, kChinese));
  }
}
BENCHMARK(BM_FormatColoured);

void BM_LogToDevNull(benchmark::State& state) {
  // Each benchmark thread runs this function, so each opens its own descriptor and builds its own
  // Logger.
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  logger::Logger log(fd, "/dev/null", logger::TimeForm::kConfigured);
  for (auto _ : state) log.Log(logger::Level::kInfo, kChinese);
  ::close(fd);
}
// Runs once with one thread and once with two.
BENCHMARK(BM_LogToDevNull)->Threads(1)->Threads(2);

void BM_FilteredOut(benchmark::State& state) {
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  logger::Logger log(fd, "/dev/null", logger::TimeForm::kConfigured);
  // Differs from BM_LogToDevNull only in logging at kDebug.
  for (auto _ : state) log.Log(logger::Level::kDebug, kChinese);
  ::close(fd);
}
BENCHMARK(BM_FilteredOut);

}  // namespace

BENCHMARK_MAIN();
