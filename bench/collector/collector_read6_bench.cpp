// The DHCPv6 reader beside the v4 reader, in one run: CPU per byte of Read (and of Read plus what a
// scrape then takes from the store, without pools and with 5,000 pools) on a generated dhcpd -6 file
// of 1M IA blocks and on the generated half-active v4 file of 1M lease blocks, with the
// line-counting floor of each file.
//
//   collector_read6_bench [--dir DIR] [--blocks N] [--reps N]
//
// The files are generated once into DIR (default /tmp/tarnwick-collector-bench) and kept there; the
// v4 file is the one collector_read_bench uses.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "collector/dhcpd_info.hpp"
#include "collector/v6_pool_summary.hpp"
#include "lease6_file_gen.hpp"
#include "lease_file_gen.hpp"

namespace {

// 2026-12-16 00:00:00 UTC: the present of both generators.
constexpr std::int64_t kNow = 1797379200;
const collector::Instant kAt = collector::Instant::FromUnix(kNow);

double CpuNow() {
  struct timespec ts {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <class F>
double Cpu(F&& f) {
  const double c0 = CpuNow();
  f();
  return CpuNow() - c0;
}

constexpr int kPools = 5000;

void Add(std::vector<collector::Pool>& pools, collector::PoolDefinition d) {
  auto p = collector::CheckPool(std::move(d));
  if (!p) std::abort();
  for (collector::Pool& pool : *p) pools.push_back(std::move(pool));
}

// 5,000 IPv4 pools over the generated /24 networks, .10 to .250 of each, 10 per shared network.
collector::PoolTable V4Pools() {
  std::vector<collector::Pool> pools;
  for (int i = 0; i < kPools; ++i) {
    const std::string net = "10." + std::to_string((i >> 8) & 0xFF) + "." + std::to_string(i & 0xFF);
    Add(pools,
        {"pool-" + std::to_string(i), "site-" + std::to_string(i / 10), net + ".0/24", {net + ".10-" + net + ".250"}});
  }
  return collector::PoolTable(std::move(pools));
}

// 5,000 DHCPv6 subnet6 declarations, each an address pool of the generator's 4,096 addresses of
// 2001:db8:NET::/64, a temporary-address pool of the /96 its temporary addresses come from
// (2001:db8:NET::1:X:Y), and a prefix pool of the /56s of one /48 of its prefix space.
collector::PoolTable V6Pools() {
  std::vector<collector::Pool> pools;
  char net[64], pd[64];
  for (int i = 0; i < kPools; ++i) {
    std::snprintf(net, sizeof net, "2001:db8:%x:", i);
    std::snprintf(pd, sizeof pd, "2001:db8:%x::/48 /56", 0x8000 + i);
    const std::string n = net;
    const std::string name = "pool6-" + std::to_string(i), site = "site-" + std::to_string(i / 10);
    Add(pools, {name, site, n + ":/64", {n + ":100-" + n + ":10ff"}, collector::PoolSource::kDhcpdConf, {pd}});
    Add(pools, {name + "/temporary", site, n + ":/64", {n + ":1:0:0/96"}, collector::PoolSource::kDhcpdConf, {}, true});
  }
  return collector::PoolTable(std::move(pools));
}

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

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

std::uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

template <class Generate>
std::string Ensure(const std::string& path, Generate&& generate) {
  if (FileSize(path) == 0) {
    std::fprintf(stderr, "generating %s\n", path.c_str());
    generate(path + ".tmp");
    std::filesystem::rename(path + ".tmp", path);
  }
  return path;
}

// Peak RSS of one read in a fresh process (--rss PATH): KiB, bindings.
int RssChild(const std::string& path) {
  collector::DHCPDInfo info(path);
  if (!info.Read()) return 1;
  const auto summary = info.SummarizeBindings(kAt, true);
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%ld %zu %zu\n", ru.ru_maxrss, info.GetBindings().bindings().size(), summary.active.size());
  return 0;
}

long RssOf(const std::string& path) {
  const std::string cmd = "'/proc/" + std::to_string(getpid()) + "/exe' --rss '" + path + "'";
  long kib = 0;
  if (std::FILE* p = popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%ld", &kib) != 1) kib = 0;
    pclose(p);
  }
  return kib;
}

void PrintStates(const char* what, const collector::StateCounts& c) {
  std::printf("    %-4s", what);
  for (std::size_t i = 0; i < collector::kAddressStateCount; ++i) {
    if (c.by_state[i] != 0) {
      std::printf(" %s %lld", std::string(collector::StateName(static_cast<collector::AddressState>(i))).c_str(),
                  static_cast<long long>(c.by_state[i]));
    }
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "/tmp/tarnwick-collector-bench";
  unsigned long long blocks = 1000000;
  int reps = 7;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rss" && i + 1 < argc) return RssChild(argv[i + 1]);
    if (a == "--dir" && i + 1 < argc)
      dir = argv[++i];
    else if (a == "--blocks" && i + 1 < argc)
      blocks = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--reps" && i + 1 < argc)
      reps = std::atoi(argv[++i]);
    else
      return std::fprintf(stderr, "usage: %s [--dir DIR] [--blocks N] [--reps N]\n", argv[0]), 2;
  }
  std::filesystem::create_directories(dir);
  const std::string n = std::to_string(blocks);
  const std::string v4 = Ensure(dir + "/leases-" + n + ".v2",
                                [&](const std::string& p) { collector::bench::GenerateLeaseFile(p, blocks, kNow); });
  const std::string v6 = Ensure(dir + "/leases6-" + n + ".v1",
                                [&](const std::string& p) { collector::bench::GenerateLease6File(p, blocks); });
  const double v4_bytes = static_cast<double>(FileSize(v4));
  const double v6_bytes = static_cast<double>(FileSize(v6));

  collector::DHCPDInfo info4(v4);
  collector::DHCPDInfo info6(v6);
  collector::LeaseSummary summary4;
  collector::BindingSummary summary6;
  collector::V6PoolSummary pools6;
  // Warm the page cache and the stores' buffers.
  if (!info4.Read() || !info6.Read()) return std::fprintf(stderr, "read failed\n"), 1;
  collector::DHCPDInfo pooled4(v4);
  pooled4.SetPools(V4Pools());
  const collector::PoolTable v6_pools = V6Pools();

  std::vector<double> floor4, floor6, read4, read6, scrape4, scrape6, ratio_read, ratio_scrape;
  std::vector<double> pooled_scrape4, pooled_scrape6, ratio_pooled, v6_pool_figures;
  for (int r = 0; r < reps; ++r) {
    // Each case beside the others of its round, so that a burst of load elsewhere weighs on all.
    floor4.push_back(Cpu([&] { (void)CountLines(v4); }) / v4_bytes);
    floor6.push_back(Cpu([&] { (void)CountLines(v6); }) / v6_bytes);
    read4.push_back(Cpu([&] {
                      if (!info4.Read()) std::abort();
                    }) /
                    v4_bytes);
    read6.push_back(Cpu([&] {
                      if (!info6.Read()) std::abort();
                    }) /
                    v6_bytes);
    // What a scrape takes: the v4 file's records, counts and per-address figures; the v6 file's
    // bindings by state and the list of those in effect.
    scrape4.push_back(Cpu([&] {
                        if (!info4.Read()) std::abort();
                        summary4 = info4.Summarize(kAt);
                      }) /
                      v4_bytes);
    scrape6.push_back(Cpu([&] {
                        if (!info6.Read()) std::abort();
                        summary6 = info6.SummarizeBindings(kAt, true);
                      }) /
                      v6_bytes);
    // The same with 5,000 pools: the v4 pools counted from the per-address table, the v6 pools from
    // the bindings.
    pooled_scrape4.push_back(Cpu([&] {
                               if (!pooled4.Read()) std::abort();
                               summary4 = pooled4.Summarize(kAt);
                             }) /
                             v4_bytes);
    pooled_scrape6.push_back(Cpu([&] {
                               if (!info6.Read()) std::abort();
                               summary6 = info6.SummarizeBindings(kAt, true);
                               pools6 = collector::SummarizeV6Pools(&info6.GetBindings(), v6_pools, kAt);
                             }) /
                             v6_bytes);
    v6_pool_figures.push_back(Cpu([&] { pools6 = collector::SummarizeV6Pools(&info6.GetBindings(), v6_pools, kAt); }));
    ratio_read.push_back(read6.back() / read4.back());
    ratio_scrape.push_back(scrape6.back() / scrape4.back());
    ratio_pooled.push_back(pooled_scrape6.back() / pooled_scrape4.back());
  }
  double in_pools = 0;
  for (const collector::V6PoolUsage& u : pools6.pools) in_pools += static_cast<double>(u.by_state.Total());
  std::printf("v4 file %s: %.0f bytes, %lld lease blocks (%lld active at the generators' present)\n", v4.c_str(),
              v4_bytes, static_cast<long long>(summary4.counts.total), static_cast<long long>(summary4.counts.active));
  std::printf(
      "v6 file %s: %.0f bytes, %zu distinct bindings, %zu in effect; skipped blocks %lld\n", v6.c_str(), v6_bytes,
      info6.GetBindings().bindings().size(), summary6.active.size(),
      static_cast<long long>(info6.GetFileFacts().skipped.unterminated + info6.GetFileFacts().skipped.bad_address +
                             info6.GetFileFacts().skipped.bad_state));
  PrintStates("na", summary6.of(collector::IaType::kNa));
  PrintStates("ta", summary6.of(collector::IaType::kTa));
  PrintStates("pd", summary6.of(collector::IaType::kPd));
  std::printf("\nCPU ns per byte, best (median) of %d rounds:\n", reps);
  std::printf("  %-34s %6.3f (%6.3f)   v6 %6.3f (%6.3f)\n", "line floor:  v4", Min(floor4) * 1e9, Median(floor4) * 1e9,
              Min(floor6) * 1e9, Median(floor6) * 1e9);
  std::printf("  %-34s %6.3f (%6.3f)   v6 %6.3f (%6.3f)   v6/v4 x%.3f (median of paired rounds x%.3f)\n",
              "Read:        v4", Min(read4) * 1e9, Median(read4) * 1e9, Min(read6) * 1e9, Median(read6) * 1e9,
              Min(read6) / Min(read4), Median(ratio_read));
  std::printf("  %-34s %6.3f (%6.3f)   v6 %6.3f (%6.3f)   v6/v4 x%.3f (median of paired rounds x%.3f)\n",
              "Read+scrape: v4", Min(scrape4) * 1e9, Median(scrape4) * 1e9, Min(scrape6) * 1e9, Median(scrape6) * 1e9,
              Min(scrape6) / Min(scrape4), Median(ratio_scrape));
  std::printf("  %-34s %6.3f (%6.3f)   v6 %6.3f (%6.3f)   v6/v4 x%.3f (median of paired rounds x%.3f)\n",
              "... with 5,000 pools: v4", Min(pooled_scrape4) * 1e9, Median(pooled_scrape4) * 1e9,
              Min(pooled_scrape6) * 1e9, Median(pooled_scrape6) * 1e9, Min(pooled_scrape6) / Min(pooled_scrape4),
              Median(ratio_pooled));
  std::printf(
      "\nthe v6 pool figures alone (5,000 subnet6, 15,000 pools of one type, %.0f bindings in them): %.4f s, best "
      "(median) %.4f s\n",
      in_pools, Min(v6_pool_figures), Median(v6_pool_figures));
  const long rss4 = RssOf(v4), rss6 = RssOf(v6);
  std::printf("\npeak RSS of one read in a fresh process: v4 %ld KiB, v6 %ld KiB (%.1f bytes per v6 binding)\n", rss4,
              rss6, static_cast<double>(rss6) * 1024.0 / static_cast<double>(info6.GetBindings().bindings().size()));
  return 0;
}
