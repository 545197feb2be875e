// Times Read plus the four counts against the line-counting floor on generated lease files of
// 10k, 100k and 1M blocks, in one run, and measures peak memory per record in fresh processes.
//
//   collector_read_bench [--dir DIR] [--max BLOCKS] [--reps N]
//
// The files are generated once into DIR (default /tmp/tarnwick-collector-bench) and kept there.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "collector/dhcpd_info.hpp"
#include "lease_file_gen.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The same loop as line_floor.cpp (built as collector_line_floor).
unsigned long long CountLines(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  static char buf[1 << 20];
  unsigned long long lines = 0;
  ssize_t got;
  while ((got = read(fd, buf, sizeof buf)) > 0) {
    const char* p = buf;
    const char* end = buf + got;
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr) ++lines, ++p;
  }
  close(fd);
  return lines;
}

enum class SubnetSet { kNone, kSlash24, kMixed };

void AddSubnets(collector::DHCPDInfo& info, SubnetSet set) {
  if (set == SubnetSet::kNone) return;
  // 10,000 configured subnets over the generated 10.a.b.0/24 networks; the mixed set makes one in
  // ten a /26, which turns the per-/24 shortcut off.
  for (int i = 0; i < 10000; ++i) {
    const std::string net = "10." + std::to_string((i >> 8) & 0xFF) + "." + std::to_string(i & 0xFF);
    const bool narrow = set == SubnetSet::kMixed && i % 10 == 0;
    const std::string text = narrow ? net + ".64/26" : net + ".0/24";
    if (!info.AddSubnet(text, net + ".10", net + ".250")) std::abort();
  }
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The machine is shared, so besides wall time the bench reports this thread's CPU time (user and
// system), which other processes disturb far less.
double CpuNow() {
  struct timespec ts {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Timing {
  double wall = 0, cpu = 0;
};

template <class F>
Timing Time(F&& f) {
  const auto w0 = Clock::now();
  const double c0 = CpuNow();
  f();
  return {Seconds(Clock::now() - w0), CpuNow() - c0};
}


double Min(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Timing TimeRead(collector::DHCPDInfo& info, collector::LeaseCounts& counts) {
  return Time([&] {
    if (!info.Read()) std::abort();
    counts = info.Classify(collector::Instant::Now());
  });
}

// Child mode: one read in a fresh process; prints peak RSS in KiB, label bytes and records.
int RssChild(const std::string& path) {
  collector::DHCPDInfo info(path);
  if (!info.Read()) return 1;
  const collector::LeaseCounts counts = info.Classify(collector::Instant::Now());
  unsigned long long labels = 0;
  for (const collector::Lease& l : info.GetLeases()) labels += l.IP().size() + l.Hostname().size() + l.HardwareAddress().size();
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%ld %llu %lld\n", ru.ru_maxrss, labels, static_cast<long long>(counts.total));
  return 0;
}

struct Rss {
  long kib = 0;
  unsigned long long labels = 0;
  long long records = 0;
};

Rss MeasureRss(const std::string& path) {
  const std::string cmd = "/proc/" + std::to_string(getpid()) + "/exe --rss '" + path + "'";
  Rss r;
  if (std::FILE* p = popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%ld %llu %lld", &r.kib, &r.labels, &r.records) != 3) r = {};
    pclose(p);
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "/tmp/tarnwick-collector-bench";
  unsigned long long max_blocks = 1000000;
  int reps = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rss" && i + 1 < argc) return RssChild(argv[i + 1]);
    if (a == "--dir" && i + 1 < argc) dir = argv[++i];
    else if (a == "--max" && i + 1 < argc) max_blocks = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--reps" && i + 1 < argc) reps = std::atoi(argv[++i]);
    else return std::fprintf(stderr, "usage: %s [--dir DIR] [--max BLOCKS] [--reps N]\n", argv[0]), 2;
  }
  std::filesystem::create_directories(dir);
  const std::string empty = dir + "/empty.leases";
  std::fclose(std::fopen(empty.c_str(), "w"));

  struct Row {
    unsigned long long blocks;
    std::string path;
    unsigned long long bytes;
    double floor_min, floor_med, read_min, read_med;  // CPU seconds
    double floor_wall, read_wall;                     // wall seconds, best of the runs
    Rss rss;
  };
  std::vector<Row> rows;
  for (unsigned long long blocks = 10000; blocks <= max_blocks; blocks *= 10) {
    const std::string path = dir + "/leases-" + std::to_string(blocks) + ".v1";
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      std::fprintf(stderr, "generating %s\n", path.c_str());
      collector::bench::GenerateLeaseFile(path + ".tmp", blocks);
      std::filesystem::rename(path + ".tmp", path);
      stat(path.c_str(), &st);
    }
    Row row{blocks, path, static_cast<unsigned long long>(st.st_size), 0, 0, 0, 0, 0, 0, {}};
    collector::DHCPDInfo info(path);
    AddSubnets(info, SubnetSet::kSlash24);
    collector::LeaseCounts counts;
    TimeRead(info, counts);  // warm the page cache and the buffers
    std::vector<double> floors, reads, floor_walls, read_walls;
    for (int r = 0; r < reps; ++r) {
      const Timing f = Time([&] {
        if (CountLines(path) == 0) std::abort();
      });
      const Timing t = TimeRead(info, counts);
      floors.push_back(f.cpu);
      floor_walls.push_back(f.wall);
      reads.push_back(t.cpu);
      read_walls.push_back(t.wall);
    }
    row.floor_min = Min(floors);
    row.floor_med = Median(floors);
    row.read_min = Min(reads);
    row.read_med = Median(reads);
    row.floor_wall = Min(floor_walls);
    row.read_wall = Min(read_walls);
    // Each run's read beside the floor measured just before it, so a burst of load elsewhere
    // weighs on both sides of one ratio.
    std::vector<double> paired_cpu, paired_wall;
    for (std::size_t r = 0; r < reads.size(); ++r) {
      paired_cpu.push_back(reads[r] / floors[r]);
      paired_wall.push_back(read_walls[r] / floor_walls[r]);
    }
    row.rss = MeasureRss(path);
    std::printf("%8llu blocks %10llu bytes: CPU floor %.4f s (median %.4f), Read+counts %.4f s (median %.4f), "
                "ratio %.2f (median %.2f, median of paired runs %.2f); wall best floor %.4f s, Read+counts %.4f s, "
                "ratio %.2f (median of paired runs %.2f); valid %lld expired %lld active %lld total %lld\n",
                blocks, row.bytes, row.floor_min, row.floor_med, row.read_min, row.read_med, row.read_min / row.floor_min,
                row.read_med / row.floor_med, Median(paired_cpu), row.floor_wall, row.read_wall,
                row.read_wall / row.floor_wall, Median(paired_wall),
                static_cast<long long>(counts.valid),
                static_cast<long long>(counts.expired), static_cast<long long>(counts.active),
                static_cast<long long>(counts.total));
    rows.push_back(row);
  }

  const Rss base = MeasureRss(empty);
  std::printf("\npeak RSS of a process that reads an empty file: %ld KiB\n", base.kib);
  for (const Row& r : rows) {
    const double extra = (static_cast<double>(r.rss.kib - base.kib) * 1024.0 - static_cast<double>(r.rss.labels)) /
                         static_cast<double>(r.rss.records);
    std::printf("%8llu blocks: peak RSS %ld KiB, label texts %.1f MB (%.1f bytes/record), "
                "beyond labels %.1f bytes/record\n",
                r.blocks, r.rss.kib, static_cast<double>(r.rss.labels) / 1e6,
                static_cast<double>(r.rss.labels) / static_cast<double>(r.rss.records), extra);
  }

  // Fixed costs (the 1 MiB read buffer, the first record chunk) weigh on small files, so growth is
  // also shown as the added memory per added record between neighbouring sizes.
  std::printf("\nscaling (CPU time per block and memory per record, relative to the largest file):\n");
  const Row& big = rows.back();
  const double tb = big.read_min / static_cast<double>(big.blocks);
  const double mb = static_cast<double>(big.rss.kib - base.kib) / static_cast<double>(big.rss.records);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const double t = r.read_min / static_cast<double>(r.blocks);
    const double m = static_cast<double>(r.rss.kib - base.kib) / static_cast<double>(r.rss.records);
    std::printf("%8llu blocks: %.1f ns/block (x%.2f), %.1f bytes/record (x%.2f)", r.blocks, t * 1e9, t / tb, m * 1024,
                m / mb);
    if (i > 0) {
      const Row& p = rows[i - 1];
      std::printf(", added %.1f bytes per added record", static_cast<double>(r.rss.kib - p.rss.kib) * 1024.0 /
                                                               static_cast<double>(r.rss.records - p.rss.records));
    }
    std::printf("\n");
  }

  std::printf("\npool statistics refresh on %llu blocks:\n", big.blocks);
  std::vector<std::pair<const char*, SubnetSet>> sets = {
      {"no subnets", SubnetSet::kNone}, {"10,000 /24 subnets", SubnetSet::kSlash24},
      {"10,000 subnets, 1,000 of them /26", SubnetSet::kMixed}};
  std::vector<double> best(sets.size(), 1e9);
  std::vector<std::unique_ptr<collector::DHCPDInfo>> infos;
  for (const auto& s : sets) {
    infos.push_back(std::make_unique<collector::DHCPDInfo>(big.path));
    AddSubnets(*infos.back(), s.second);
  }
  for (int r = 0; r < reps; ++r) {
    for (std::size_t i = 0; i < sets.size(); ++i) {
      collector::LeaseCounts counts;
      best[i] = std::min(best[i], TimeRead(*infos[i], counts).cpu);
    }
  }
  for (std::size_t i = 0; i < sets.size(); ++i) {
    std::printf("  %-36s Read+counts %.4f s CPU (x%.3f of no subnets), %zu pool keys\n", sets[i].first, best[i],
                best[i] / best[0], infos[i]->GetPoolStats().size());
  }
  return 0;
}
