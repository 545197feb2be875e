// Gather and exposition of one family of 1,000,000 constant samples with three labels, as one
// sample per active lease gives: text, text+gzip and delimited Protocol Buffers through the scrape
// handler, beside zlib level 6 alone compressing the same text, all in one run.
//
// Usage: prom_exposition_bench [samples] [rounds]
// Prints per case the best time of the rounds, ns per sample, MB/s of output (for gzip: of the
// text it compressed) and the peak resident memory the case added over the process's resting set.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "prom/registry.hpp"
#include "prom/scrape_handler.hpp"

namespace {

struct Lease {
  std::string hostname;
  std::string ip;
  std::string mac;
};

// Host names as networks have them: a quarter without one, then phones, laptops and named hosts.
std::vector<Lease> MakeLeases(std::size_t n) {
  std::mt19937_64 rng(42);
  std::vector<std::uint32_t> addresses(n);
  for (std::size_t i = 0; i < n; ++i) addresses[i] = static_cast<std::uint32_t>(0x0A000000u + 16 + i);
  std::shuffle(addresses.begin(), addresses.end(), rng);  // lease-file order, not address order
  std::vector<Lease> leases(n);
  char buf[64];
  for (std::size_t i = 0; i < n; ++i) {
    Lease& l = leases[i];
    const auto r = rng();
    switch (r % 4) {
      case 0: break;
      case 1:
        std::snprintf(buf, sizeof buf, "android-%016llx", static_cast<unsigned long long>(rng()));
        l.hostname = buf;
        break;
      case 2:
        std::snprintf(buf, sizeof buf, "DESKTOP-%07llX", static_cast<unsigned long long>(rng() % 0xFFFFFFF));
        l.hostname = buf;
        break;
      default:
        std::snprintf(buf, sizeof buf, "host-%06zu.corp.example", i);
        l.hostname = buf;
        break;
    }
    const auto a = addresses[i];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    l.ip = buf;
    const auto m = rng();
    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", static_cast<unsigned>(m & 255),
                  static_cast<unsigned>((m >> 8) & 255), static_cast<unsigned>((m >> 16) & 255),
                  static_cast<unsigned>((m >> 24) & 255), static_cast<unsigned>((m >> 32) & 255),
                  static_cast<unsigned>((m >> 40) & 255));
    l.mac = buf;
  }
  return leases;
}

class LeaseCollector final : public prom::Collector {
 public:
  explicit LeaseCollector(const std::vector<Lease>& leases) : leases_(leases) {}
  void Describe(prom::DescSink& sink) const override { sink.Describe(desc_); }
  void Collect(prom::MetricSink& sink) override {
    for (const Lease& l : leases_) sink.Emit(*desc_, prom::ValueType::kGauge, 1, {l.hostname, l.ip, l.mac});
  }

 private:
  const std::vector<Lease>& leases_;
  prom::DescPtr desc_ =
      prom::NewDesc("dhcpd_leases_active_client", "The number of leases in dhcpd.leases that have not yet expired",
                    {"hostname", "ip", "mac"});
};

long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string_view(key).size());
  }
  return -1;
}

// Restarts the peak-RSS count at the current resident size.
void ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Times are CPU seconds of this process: on a shared, busy machine they move far less than the
// wall clock, which is shown beside them.
struct Result {
  double seconds = 1e300;
  double wall = 1e300;
  std::size_t bytes = 0;
  long peak_kb = 0;
};

Result Run(int rounds, const std::function<std::size_t()>& body) {
  Result r;
  for (int i = 0; i < rounds; ++i) {
    ResetPeak();
    const long rest = StatusKb("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = CpuSeconds();
    r.bytes = body();
    r.seconds = std::min(r.seconds, CpuSeconds() - c0);
    r.wall = std::min(r.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    r.peak_kb = std::max(r.peak_kb, StatusKb("VmHWM:") - rest);
  }
  return r;
}

void Print(const char* name, const Result& r, std::size_t n, std::size_t mb_bytes) {
  std::printf("%-32s cpu %8.1f ms (wall %8.1f) %7.1f ns/sample %7.1f MB/s  out %7.2f MB  peak +%7.1f MB\n", name,
              r.seconds * 1e3, r.wall * 1e3, r.seconds * 1e9 / static_cast<double>(n),
              static_cast<double>(mb_bytes) / r.seconds / 1e6, static_cast<double>(r.bytes) / 1e6,
              static_cast<double>(r.peak_kb) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::vector<Lease> leases = MakeLeases(n);

  prom::Registry source, own;
  if (!source.Register(std::make_shared<LeaseCollector>(leases))) return 1;
  auto handler = prom::ScrapeHandler::New(source, own);
  if (!handler) return 1;
  const std::vector<std::string_view> identity;
  const std::vector<std::string_view> gzip = {"gzip"};
  const std::string delimited =
      "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited";

  // The compact samples alone: what a gather holds before anything is written.
  std::size_t samples_bytes = 0;
  const Result gather = Run(rounds, [&] {
    const prom::Gathered g = source.Gather();
    samples_bytes = g.arena.capacity();
    for (const auto& f : g.families) samples_bytes += f.samples.bytes();
    return std::size_t{0};
  });
  std::string text;
  const Result plain = Run(rounds, [&] {
    text = (*handler)->Serve("", identity).body;
    return text.size();
  });
  text.shrink_to_fit();
  const Result zipped = Run(rounds, [&] { return (*handler)->Serve("", gzip).body.size(); });
  const Result proto = Run(rounds, [&] { return (*handler)->Serve(delimited, identity).body.size(); });
  std::string compressed(compressBound(static_cast<uLong>(text.size())) + 64, '\0');
  const Result zlib = Run(rounds, [&] {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(text.data());
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(compressed.data());
    z.avail_out = static_cast<uInt>(compressed.size());
    deflate(&z, Z_FINISH);
    const std::size_t out = z.total_out;
    deflateEnd(&z);
    return out;
  });

  std::printf("%zu samples, best of %d rounds; peak = resident memory added during the case\n", n, rounds);
  Print("gather only (compact samples)", gather, n, 0);
  std::printf("%-34s %9.2f MB\n", "  compact samples held", static_cast<double>(samples_bytes) / 1e6);
  Print("gather + text", plain, n, plain.bytes);
  Print("gather + text + gzip (reply)", zipped, n, text.size());
  Print("gather + delimited protobuf", proto, n, proto.bytes);
  Print("zlib level 6 alone, same text", zlib, n, text.size());
  std::printf("text encode speed vs zlib-6:      %.2fx faster (target >= 4x)\n", zlib.seconds / plain.seconds);
  std::printf("gzip reply time / zlib-6 alone:   %.2f (target <= 1.25)\n", zipped.seconds / zlib.seconds);
  std::printf("text peak / (samples + output):   %.2f (target <= 1)\n",
              static_cast<double>(plain.peak_kb) * 1024.0 / static_cast<double>(samples_bytes + plain.bytes));
  std::printf("gzip peak / (samples + output):   %.2f\n",
              static_cast<double>(zipped.peak_kb) * 1024.0 / static_cast<double>(samples_bytes + zipped.bytes));
  return 0;
}
