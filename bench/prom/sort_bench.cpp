// The gather's sort on label values that agree for long: host names as long as a lease file allows
// shared by many clients, fully qualified names whose samples repeat (renewals), and the usual mix
// of the exposition benchmark for comparison. Each case gathers one family of three labels through
// the registry (intake, sort, repeats dropped) and prints the best CPU time of the rounds.
//
// Usage: prom_sort_bench [rounds] [case]   (case: the start of a case's name, e.g. "mix")
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "prom/registry.hpp"

namespace {

struct Row {
  std::string host;
  std::string ip;
  std::string mac;
};

class Rows final : public prom::Collector {
 public:
  explicit Rows(const std::vector<Row>& rows) : rows_(rows) {}
  void Describe(prom::DescSink& sink) const override { sink.Describe(desc_); }
  void Collect(prom::MetricSink& sink) override {
    for (const Row& r : rows_) sink.Emit(*desc_, prom::ValueType::kGauge, 1, {r.host, r.ip, r.mac});
  }

 private:
  const std::vector<Row>& rows_;
  prom::DescPtr desc_ =
      prom::NewDesc("dhcpd_leases_active_client", "help", {"hostname", "ip", "mac"}, {}, prom::Repeats::kPublishOnce);
};

std::string Ip(std::size_t i) {
  const auto a = static_cast<std::uint32_t>(0x0A000000u + 16 + i);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
  return buf;
}

std::string Mac(std::mt19937_64& rng) {
  const auto m = rng();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", static_cast<unsigned>(m & 255),
                static_cast<unsigned>((m >> 8) & 255), static_cast<unsigned>((m >> 16) & 255),
                static_cast<unsigned>((m >> 24) & 255), static_cast<unsigned>((m >> 32) & 255),
                static_cast<unsigned>((m >> 40) & 255));
  return buf;
}

// The exposition benchmark's mix: a quarter without host name, phones, desktops, named hosts.
std::vector<Row> Mix(std::size_t n) {
  std::mt19937_64 rng(42);
  std::vector<Row> rows(n);
  char buf[64];
  for (std::size_t i = 0; i < n; ++i) {
    switch (rng() % 4) {
      case 0: break;
      case 1:
        std::snprintf(buf, sizeof buf, "android-%016llx", static_cast<unsigned long long>(rng()));
        rows[i].host = buf;
        break;
      case 2:
        std::snprintf(buf, sizeof buf, "DESKTOP-%07llX", static_cast<unsigned long long>(rng() % 0xFFFFFFF));
        rows[i].host = buf;
        break;
      default:
        std::snprintf(buf, sizeof buf, "host-%06zu.corp.example", i);
        rows[i].host = buf;
        break;
    }
    rows[i].ip = Ip(i);
    rows[i].mac = Mac(rng);
  }
  std::shuffle(rows.begin(), rows.end(), rng);
  return rows;
}

// Long fully qualified names, each client twice (a renewal): runs of equal samples past 64 bytes.
std::vector<Row> Renewed(std::size_t clients) {
  std::mt19937_64 rng(7);
  std::vector<Row> rows;
  char buf[96];
  for (std::size_t i = 0; i < clients; ++i) {
    std::snprintf(buf, sizeof buf, "host-%06zu.engineering.campus.example.org", i);
    Row r{buf, Ip(i), Mac(rng)};
    rows.push_back(r);
    rows.push_back(r);
  }
  std::shuffle(rows.begin(), rows.end(), rng);
  return rows;
}

// Clients that all carry one host name of `length` bytes.
std::vector<Row> Shared(std::size_t clients, std::size_t length) {
  std::mt19937_64 rng(9);
  std::vector<Row> rows;
  const std::string host(length, 'h');
  for (std::size_t i = 0; i < clients; ++i) rows.push_back(Row{host, Ip(i), Mac(rng)});
  return rows;
}

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::string only = argc > 2 ? argv[2] : "";
  struct Case {
    const char* name;
    std::vector<Row> rows;
  };
  std::vector<Case> cases;
  cases.push_back({"mix, 1,000,000 samples", Mix(1000000)});
  cases.push_back({"fqdn renewed, 2 x 200,000", Renewed(200000)});
  cases.push_back({"shared 1 KiB host, 20,000", Shared(20000, 1024)});
  cases.push_back({"shared 64 KiB host, 500", Shared(500, 65000)});
  for (const Case& c : cases) {
    if (!std::string_view(c.name).starts_with(only)) continue;
    prom::Registry registry;
    if (!registry.Register(std::make_shared<Rows>(c.rows))) return 1;
    double best = 1e300;
    std::size_t published = 0;
    for (int i = 0; i < rounds; ++i) {
      const double t0 = CpuSeconds();
      const prom::Gathered g = registry.Gather();
      best = std::min(best, CpuSeconds() - t0);
      published = g.families.empty() ? 0 : g.families[0].samples.size();
    }
    std::printf("%-30s gather cpu %9.2f ms  %8.1f ns/sample  (%zu published)\n", c.name, best * 1e3,
                best * 1e9 / static_cast<double>(c.rows.size()), published);
    std::fflush(stdout);
  }
  return 0;
}
