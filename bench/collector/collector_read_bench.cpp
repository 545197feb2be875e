// Times, in one run on generated lease files of 10k, 100k and 1M blocks (about half of them active):
// the line-counting floor; Read plus the block counts (what a scrape needed before the per-address
// figures); and Read plus everything a scrape now publishes from the store (block counts, active
// records, per-address states and 5,000 pools). Peak memory is measured in fresh processes.
//
//   collector_read_bench [--dir DIR] [--max BLOCKS] [--reps N] [--baseline BUILD_DIR]
//
// --baseline names the bench build of an earlier revision (bench/collector/build_baseline.sh makes
// one). Its read_once (Read + counts) and this build's then run in turn with the cases above on the
// same files, and the baseline's peak memory is measured beside this revision's.
//
// The files are generated once into DIR (default /tmp/tarnwick-collector-bench) and kept there;
// their times lie around a fixed instant, against which this revision's cases classify.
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
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "collector/dhcpd_info.hpp"
#include "collector/read_cuts.hpp"
#include "lease_file_gen.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// 2026-12-16 00:00:00 UTC: the generated files' present.
constexpr std::int64_t kNow = 1797379200;
const collector::Instant kAt = collector::Instant::FromUnix(kNow);
constexpr int kPools = 5000;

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

// 5,000 pools over the generated /24 networks, 10 per shared network, each .10 to .250 of its
// network; one in ten has two ranges. The generated addresses fill about 3,500 of the networks, so
// the rest of the pools stay untouched, and .1 to .9 and .251 to .254 fall outside every pool.
collector::PoolTable BenchPools() {
  std::vector<collector::Pool> pools;
  for (int i = 0; i < kPools; ++i) {
    const std::string net = "10." + std::to_string((i >> 8) & 0xFF) + "." + std::to_string(i & 0xFF);
    collector::PoolDefinition d;
    d.name = "pool-" + std::to_string(i);
    d.shared_network = "site-" + std::to_string(i / 10);
    d.subnet = net + ".0/24";
    if (i % 10 == 0) {
      d.ranges = {net + ".10-" + net + ".99", net + ".100-" + net + ".250"};
    } else {
      d.ranges = {net + ".10-" + net + ".250"};
    }
    auto p = collector::CheckPool(std::move(d));
    if (!p) std::abort();
    pools.push_back(std::move(p->front()));
  }
  return collector::PoolTable(std::move(pools));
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

// CPU time of every thread of the process, for reads that run threads of their own.
double ProcessCpuNow() {
  struct timespec ts {};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Min(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// What a scrape needed of the store before the per-address figures.
Timing TimeReadCounts(collector::DHCPDInfo& info, collector::LeaseCounts& counts) {
  return Time([&] {
    if (!info.Read()) std::abort();
    counts = info.Classify(kAt);
    if (info.GetActiveLeases(kAt).size() != static_cast<std::size_t>(counts.active)) std::abort();
  });
}

// What a scrape needs of it now.
Timing TimeReadSummary(collector::DHCPDInfo& info, collector::LeaseSummary& summary) {
  return Time([&] {
    if (!info.Read()) std::abort();
    summary = info.Summarize(kAt);
  });
}

// CPU seconds of one warm Read + counts + active records in a fresh process running a build's
// read_once: the difference between six reads and one, over five, so that the start of the
// process and its first, cold read drop out.
double ChildReadCpu(const std::string& read_once, const std::string& path) {
  const auto cpu_of = [&](int n) {
    struct rusage before {
    }, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    const std::string cmd = "'" + read_once + "' '" + path + "' " + std::to_string(n) + " >/dev/null";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "failed: %s\n", cmd.c_str());
      std::exit(1);
    }
    getrusage(RUSAGE_CHILDREN, &after);
    const auto secs = [](const struct timeval& t) {
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return secs(after.ru_utime) - secs(before.ru_utime) + secs(after.ru_stime) - secs(before.ru_stime);
  };
  const double one = cpu_of(1);
  return (cpu_of(6) - one) / 5;
}

// Child modes: one read in a fresh process and the counts (--rss), or also the per-address and
// pool figures with the bench's pools (--rss-full); prints peak RSS in KiB, label bytes, records
// and distinct addresses.
int RssChild(const std::string& path, bool full) {
  collector::DHCPDInfo info(path);
  if (full) info.SetPools(BenchPools());
  if (!info.Read()) return 1;
  const std::int64_t records = info.Classify(kAt).total;
  if (full && info.SummarizeAddresses(kAt).pools.size() != kPools) return 1;
  unsigned long long labels = 0;
  for (const collector::Lease& l : info.GetLeases())
    labels += l.IP().size() + l.Hostname().size() + l.HardwareAddress().size();
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%ld %llu %lld %zu\n", ru.ru_maxrss, labels, static_cast<long long>(records), info.GetAddresses().size());
  return 0;
}

struct Rss {
  long kib = 0;
  unsigned long long labels = 0;
  long long records = 0;
  long long addresses = 0;
};

Rss MeasureRss(const std::string& binary, const std::string& mode, const std::string& path) {
  const std::string cmd = "'" + binary + "' " + mode + " '" + path + "'";
  Rss r;
  if (std::FILE* p = popen(cmd.c_str(), "r")) {
    // The baseline prints no address count.
    const int got = std::fscanf(p, "%ld %llu %lld %lld", &r.kib, &r.labels, &r.records, &r.addresses);
    if (got < 3) r = {};
    pclose(p);
  }
  return r;
}

std::string SelfPath() { return "/proc/" + std::to_string(getpid()) + "/exe"; }

// This build's read_once, beside the bench in the build tree.
std::string OwnReadOnce() {
  return (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "e2e" / "read_once").string();
}

void PrintStates(const char* what, const collector::StateCounts& c) {
  std::printf("    %-22s", what);
  for (std::size_t i = 0; i < collector::kAddressStateCount; ++i) {
    std::printf(" %s %lld", std::string(collector::StateName(static_cast<collector::AddressState>(i))).c_str(),
                static_cast<long long>(c.by_state[i]));
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "/tmp/tarnwick-collector-bench";
  std::string baseline;
  unsigned long long max_blocks = 1000000;
  int reps = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rss" && i + 1 < argc) return RssChild(argv[i + 1], false);
    if (a == "--rss-full" && i + 1 < argc) return RssChild(argv[i + 1], true);
    if (a == "--dir" && i + 1 < argc)
      dir = argv[++i];
    else if (a == "--max" && i + 1 < argc)
      max_blocks = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--reps" && i + 1 < argc)
      reps = std::atoi(argv[++i]);
    else if (a == "--baseline" && i + 1 < argc)
      baseline = argv[++i];
    else
      return std::fprintf(stderr, "usage: %s [--dir DIR] [--max BLOCKS] [--reps N] [--baseline BUILD_DIR]\n", argv[0]),
             2;
  }
  std::filesystem::create_directories(dir);
  const std::string empty = dir + "/empty.leases";
  std::fclose(std::fopen(empty.c_str(), "w"));
  const auto pools = std::make_shared<collector::PoolTable>(BenchPools());

  struct Row {
    unsigned long long blocks;
    std::string path;
    unsigned long long bytes;
    double floor_cpu, rc_cpu, full_cpu;    // CPU seconds, best of the runs
    double rc_over_floor, full_over_rc;    // medians of paired runs, CPU
    double summary_cpu;                    // the per-address and pool figures alone, best of the runs
    double own_child, base_child;          // read_once of this build and of the baseline, CPU, best of the runs
    double own_child_med, base_child_med;  // the same, medians
    Rss rss, rss_full, rss_base;
  };
  std::vector<Row> rows;
  for (unsigned long long blocks = 10000; blocks <= max_blocks; blocks *= 10) {
    const std::string path = dir + "/leases-" + std::to_string(blocks) + ".v2";
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      std::fprintf(stderr, "generating %s\n", path.c_str());
      collector::bench::GenerateLeaseFile(path + ".tmp", blocks, kNow);
      std::filesystem::rename(path + ".tmp", path);
      stat(path.c_str(), &st);
    }
    Row row{};
    row.blocks = blocks;
    row.path = path;
    row.bytes = static_cast<unsigned long long>(st.st_size);
    // The cases above count this thread's CPU time, so they read in one pass; the read in parts
    // is timed on its own below.
    collector::DHCPDInfo counts_info(path, {.parts = {1, 1}, .observer = nullptr});
    collector::DHCPDInfo full_info(path, {.parts = {1, 1}, .observer = nullptr});
    collector::DHCPDInfo one_pass(path, {.parts = {1, 1}, .observer = nullptr});
    collector::DHCPDInfo in_parts(path);
    AddSubnets(counts_info, SubnetSet::kSlash24);
    AddSubnets(full_info, SubnetSet::kSlash24);
    full_info.SetPools(*pools);
    collector::LeaseCounts counts;
    collector::LeaseSummary summary;
    TimeReadCounts(counts_info, counts);  // warm the page cache and the buffers
    TimeReadSummary(full_info, summary);
    std::vector<double> floors, rcs, fulls, summaries, own_children, base_children, rc_ratio, full_ratio;
    std::vector<double> one_wall, one_cpu, parts_wall, parts_cpu, parts_ratio;
    for (int r = 0; r < reps; ++r) {
      // Each case beside the others of its round, so a burst of load elsewhere weighs on all.
      const Timing f = Time([&] {
        if (CountLines(path) == 0) std::abort();
      });
      const Timing rc = TimeReadCounts(counts_info, counts);
      const Timing full = TimeReadSummary(full_info, summary);
      summaries.push_back(Time([&] { (void)full_info.SummarizeAddresses(kAt); }).cpu);
      for (auto [info, wall, cpu] :
           {std::tuple{&one_pass, &one_wall, &one_cpu}, {&in_parts, &parts_wall, &parts_cpu}}) {
        const double c0 = ProcessCpuNow();
        wall->push_back(Time([&] {
                          if (!info->Read()) std::abort();
                        }).wall);
        cpu->push_back(ProcessCpuNow() - c0);
      }
      parts_ratio.push_back(one_wall.back() / parts_wall.back());
      if (!baseline.empty()) {
        own_children.push_back(ChildReadCpu(OwnReadOnce(), path));
        base_children.push_back(ChildReadCpu(baseline + "/bench/e2e/read_once", path));
      }
      floors.push_back(f.cpu);
      rcs.push_back(rc.cpu);
      fulls.push_back(full.cpu);
      rc_ratio.push_back(rc.cpu / f.cpu);
      full_ratio.push_back(full.cpu / rc.cpu);
    }
    row.floor_cpu = Min(floors);
    row.rc_cpu = Min(rcs);
    row.full_cpu = Min(fulls);
    row.rc_over_floor = Median(rc_ratio);
    row.full_over_rc = Median(full_ratio);
    row.summary_cpu = Min(summaries);
    if (!baseline.empty()) {
      row.own_child = Min(own_children);
      row.base_child = Min(base_children);
      row.own_child_med = Median(own_children);
      row.base_child_med = Median(base_children);
    }
    row.rss = MeasureRss(SelfPath(), "--rss", path);
    row.rss_full = MeasureRss(SelfPath(), "--rss-full", path);
    if (!baseline.empty()) row.rss_base = MeasureRss(baseline + "/bench/collector/collector_read_bench", "--rss", path);
    std::printf("%8llu blocks %10llu bytes (CPU seconds, best of %d; ratios are medians of paired runs):\n", blocks,
                row.bytes, reps);
    std::printf(
        "    floor %.4f | Read+counts %.4f (x%.2f of the floor) | Read+counts+per-address+pools %.4f "
        "(x%.3f of Read+counts; paired runs x%.3f)\n",
        row.floor_cpu, row.rc_cpu, row.rc_over_floor, row.full_cpu, row.full_cpu / row.rc_cpu, row.full_over_rc);
    std::printf(
        "    Read alone, in one pass against in parts at once (%u processors; medians, wall | process CPU): "
        "%.4f | %.4f s against %.4f | %.4f s: %.2fx as fast (paired runs %.2fx); %s\n",
        collector::UsableProcessors(), Median(one_wall), Median(one_cpu), Median(parts_wall), Median(parts_cpu),
        Median(one_wall) / Median(parts_wall), Median(parts_ratio),
        one_pass.GetTotalLeases() == in_parts.GetTotalLeases() &&
                std::equal(one_pass.GetAddresses().entries().begin(), one_pass.GetAddresses().entries().end(),
                           in_parts.GetAddresses().entries().begin(), in_parts.GetAddresses().entries().end())
            ? "the same records and table"
            : "THE RECORDS OR TABLE DIFFER");
    std::printf("    the per-address and pool figures alone (no read) %.4f s", row.summary_cpu);
    if (!baseline.empty()) {
      // Both revisions measured alike, in processes of their own; the added cost of the summary
      // comes from the paired runs above.
      const double read_ratio = row.own_child / row.base_child;
      const double full_ratio = row.full_cpu / row.rc_cpu;
      std::printf(
          "\n    against the baseline, read_once in fresh processes (CPU of one warm read): baseline Read+counts "
          "%.4f s (median %.4f), this revision's %.4f s (median %.4f): x%.3f (medians x%.3f)",
          row.base_child, row.base_child_med, row.own_child, row.own_child_med, read_ratio,
          row.own_child_med / row.base_child_med);
      std::printf(
          "\n    Read+counts+per-address+pools against the baseline's Read+counts: x%.3f (best runs), x%.3f "
          "(medians and paired runs)",
          read_ratio * full_ratio, row.own_child_med / row.base_child_med * row.full_over_rc);
    }
    std::printf("\n    blocks: valid %lld expired %lld active %lld (%.0f %%) total %lld\n",
                static_cast<long long>(counts.valid), static_cast<long long>(counts.expired),
                static_cast<long long>(counts.active),
                100.0 * static_cast<double>(counts.active) / static_cast<double>(counts.total),
                static_cast<long long>(counts.total));
    const collector::AddressSummary& a = summary.addresses;
    std::printf(
        "    %lld distinct addresses, %zu pools; skipped blocks: unterminated %lld, bad address %lld, bad state %lld\n",
        static_cast<long long>(a.addresses.Total()), a.pools.size(),
        static_cast<long long>(summary.file.skipped.unterminated),
        static_cast<long long>(summary.file.skipped.bad_address),
        static_cast<long long>(summary.file.skipped.bad_state));
    PrintStates("addresses:", a.addresses);
    PrintStates("outside pools:", a.outside_pools);
    rows.push_back(row);
  }

  const Rss base = MeasureRss(SelfPath(), "--rss", empty);
  std::printf("\npeak RSS of a process that reads an empty file: %ld KiB\n", base.kib);
  for (const Row& r : rows) {
    const double extra = (static_cast<double>(r.rss.kib - base.kib) * 1024.0 - static_cast<double>(r.rss.labels)) /
                         static_cast<double>(r.rss.records);
    std::printf(
        "%8llu blocks: peak RSS %ld KiB, label texts %.1f MB (%.1f bytes/record), "
        "beyond labels %.1f bytes/record\n",
        r.blocks, r.rss.kib, static_cast<double>(r.rss.labels) / 1e6,
        static_cast<double>(r.rss.labels) / static_cast<double>(r.rss.records), extra);
  }
  std::printf(
      "\nper-address memory (peak RSS of one read, fresh processes; 8-byte entries, one per complete block while "
      "reading, sealed with scratch for half of them):\n");
  for (const Row& r : rows) {
    const double per = 1024.0 / static_cast<double>(r.rss_full.addresses);  // KiB to bytes per address
    std::printf(
        "%8llu blocks, %lld distinct addresses: Read+counts %ld KiB, with the summary and %d pools %ld KiB "
        "(+%.1f bytes/address)",
        r.blocks, r.rss_full.addresses, r.rss.kib, kPools, r.rss_full.kib,
        static_cast<double>(r.rss_full.kib - r.rss.kib) * per);
    if (!baseline.empty()) {
      std::printf(
          "; baseline Read+counts %ld KiB: this revision's Read+counts +%.1f, with the summary +%.1f bytes/address",
          r.rss_base.kib, static_cast<double>(r.rss.kib - r.rss_base.kib) * per,
          static_cast<double>(r.rss_full.kib - r.rss_base.kib) * per);
    }
    std::printf("\n");
  }

  // Fixed costs (the 1 MiB read buffer, the first record chunk) weigh on small files, so growth is
  // also shown as the added memory per added record between neighbouring sizes.
  std::printf("\nscaling (CPU time per block and memory per record, relative to the largest file):\n");
  const Row& big = rows.back();
  const double tb = big.rc_cpu / static_cast<double>(big.blocks);
  const double mb = static_cast<double>(big.rss.kib - base.kib) / static_cast<double>(big.rss.records);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const double t = r.rc_cpu / static_cast<double>(r.blocks);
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
  std::vector<std::pair<const char*, SubnetSet>> sets = {{"no subnets", SubnetSet::kNone},
                                                         {"10,000 /24 subnets", SubnetSet::kSlash24},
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
      best[i] = std::min(best[i], TimeReadCounts(*infos[i], counts).cpu);
    }
  }
  for (std::size_t i = 0; i < sets.size(); ++i) {
    std::printf("  %-36s Read+counts %.4f s CPU (x%.3f of no subnets), %zu pool keys\n", sets[i].first, best[i],
                best[i] / best[0], infos[i]->GetPoolStats().size());
  }
  return 0;
}
