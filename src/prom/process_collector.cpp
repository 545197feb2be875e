/*
 * Builds a collector that reads the process metrics afresh on every Collect from /proc/self/stat,
 * /proc/stat, /proc/self/fd and /proc/self/limits. Its descriptors are made once per collector and
 * described together. Each source that fails is reported to the sink as an error while the other
 * sources still emit; a failed stat read also drops the start time, and a failed limits read both
 * limit values.
 */
#include "prom/process_collector.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/read_file.hpp"

namespace prom {

namespace {

// The /proc files read here are a few kilobytes; this only bounds a kernel surprise.
constexpr std::size_t kMaxProcFileBytes = std::size_t{1} << 20;

struct Stat {
  double cpu_seconds;
  double start_ticks;
  double vsize;
  double rss_pages;
};

base::Result<Stat> ReadStat() {
  auto text = base::ReadFile("/proc/self/stat", kMaxProcFileBytes);
  if (!text) return std::unexpected(text.error());
  // The command name in parentheses may hold blanks; the fields counted from 3 follow the last ')'.
  const auto close = text->rfind(')');
  if (close == std::string::npos) return base::Fail("/proc/self/stat: unexpected format");
  std::istringstream fields(text->substr(close + 1));
  std::vector<std::string> f;
  for (std::string w; fields >> w;) f.push_back(w);
  // At least 22 words guarantee f[21], field 24 (rss), the highest field read below.
  if (f.size() < 22) return base::Fail("/proc/self/stat: unexpected format");
  // f[0] is field 3 (state): utime is field 14, stime 15, starttime 22, vsize 23, rss 24.
  const auto num = [&](int field) { return std::strtod(f[static_cast<std::size_t>(field - 3)].c_str(), nullptr); };
  // utime and stime are in clock ticks; at 100 ticks per second, 250 + 50 ticks give 3 seconds.
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return Stat{(num(14) + num(15)) / ticks, num(22), num(23), num(24)};
}

// The soft limit of a /proc/self/limits row; "unlimited" is the largest 64-bit count.
base::Result<double> ReadLimit(const std::string& limits, std::string_view row) {
  const auto at = limits.find(row);
  if (at == std::string::npos) return base::Fail("/proc/self/limits: no row " + std::string(row));
  // Reads the first word after the row name, the soft-limit column; when the row is last with no
  // newline, npos makes substr take the rest.
  std::istringstream rest(limits.substr(at + row.size(), limits.find('\n', at) - at - row.size()));
  std::string soft;
  rest >> soft;
  // unlimited becomes 2^64-1, about 1.8e19, so the gauge still gets a number; an unreadable word
  // parses as 0.
  if (soft == "unlimited") return static_cast<double>(std::numeric_limits<std::uint64_t>::max());
  return std::strtod(soft.c_str(), nullptr);
}

base::Result<double> BootTime() {
  auto text = base::ReadFile("/proc/stat", kMaxProcFileBytes);
  if (!text) return std::unexpected(text.error());
  const auto at = text->find("\nbtime ");
  if (at == std::string::npos) return base::Fail("/proc/stat: no btime");
  // Adding 7 skips "\nbtime " to reach the boot time in seconds since the epoch.
  return std::strtod(text->c_str() + at + 7, nullptr);
}

base::Result<double> OpenFds() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return std::unexpected(base::SysError("open", "/proc/self/fd", errno));
  double n = 0;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

class ProcessCollector final : public Collector {
 public:
  void Describe(DescSink& sink) const override {
    for (const auto* d : {&cpu_, &open_fds_, &max_fds_, &vsize_, &vmax_, &rss_, &start_}) sink.Describe(*d);
  }

  void Collect(MetricSink& sink) override {
    if (auto st = ReadStat(); !st) {
      sink.Error(st.error());
    } else {
      sink.Emit(*cpu_, ValueType::kCounter, st->cpu_seconds);
      sink.Emit(*vsize_, ValueType::kGauge, st->vsize);
      // RSS comes in pages, so it is scaled by the page size: 1000 pages of 4096 bytes give
      // 4096000 bytes.
      sink.Emit(*rss_, ValueType::kGauge, st->rss_pages * static_cast<double>(sysconf(_SC_PAGESIZE)));
      if (auto boot = BootTime(); !boot) {
        sink.Error(boot.error());
      } else {
        // Start ticks count from boot, so adding them in seconds to the boot time gives an epoch
        // time.
        sink.Emit(*start_, ValueType::kGauge, *boot + st->start_ticks / static_cast<double>(sysconf(_SC_CLK_TCK)));
      }
    }
    if (auto fds = OpenFds(); !fds) {
      sink.Error(fds.error());
    } else {
      sink.Emit(*open_fds_, ValueType::kGauge, *fds);
    }
    auto limits = base::ReadFile("/proc/self/limits", kMaxProcFileBytes);
    if (!limits) {
      sink.Error(limits.error());
      return;
    }
    // Each limit is read on its own: one missing row is reported while the other is still emitted.
    for (const auto& [desc, row] : {std::pair{&max_fds_, "Max open files"}, std::pair{&vmax_, "Max address space"}}) {
      if (auto v = ReadLimit(*limits, row); !v) {
        sink.Error(v.error());
      } else {
        sink.Emit(**desc, ValueType::kGauge, *v);
      }
    }
  }

 private:
  DescPtr cpu_ = NewDesc("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", {});
  DescPtr open_fds_ = NewDesc("process_open_fds", "Number of open file descriptors.", {});
  DescPtr max_fds_ = NewDesc("process_max_fds", "Maximum number of open file descriptors.", {});
  DescPtr vsize_ = NewDesc("process_virtual_memory_bytes", "Virtual memory size in bytes.", {});
  DescPtr vmax_ =
      NewDesc("process_virtual_memory_max_bytes", "Maximum amount of virtual memory available in bytes.", {});
  DescPtr rss_ = NewDesc("process_resident_memory_bytes", "Resident memory size in bytes.", {});
  DescPtr start_ = NewDesc("process_start_time_seconds", "Start time of the process since unix epoch in seconds.", {});
};

}  // namespace

std::shared_ptr<Collector> NewProcessCollector() { return std::make_shared<ProcessCollector>(); }

}  // namespace prom
