#include "metrics/dhcpd_metrics.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "logger/logger.hpp"
#include "metrics/lease_source.hpp"
#include "prom/registry.hpp"

namespace metrics {
namespace {

constexpr const char* kNamespace = "dhcpd_leases";
constexpr const char* kValidHelp = "The number of leases in dhcpd.leases that have not yet expired";
constexpr const char* kScrapesHelp = "Total number of scrapes";
constexpr const char* kScrapeErrorsHelp = "Total number of scrapes errors";
constexpr const char* kDurationHelp = "Number of seconds the last scrape took";

prom::DescPtr MakeDesc(const char* group, const char* name, const char* help, std::vector<std::string> labels = {},
                       prom::Repeats repeats = prom::Repeats::kFail) {
  return prom::NewDesc(prom::BuildFQName(kNamespace, group, name), help, std::move(labels), {}, repeats);
}

std::shared_ptr<prom::Counter> MakeCounter(const char* group, const char* name, const char* help) {
  return prom::NewCounter(prom::Opts{.ns = kNamespace, .subsystem = group, .name = name, .help = help});
}

double WallSeconds() { return static_cast<double>(std::time(nullptr)); }

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Whether the per-client family would hold more series than limit (0: no limit). The registry
// publishes identical samples (a renewed lease's blocks) once, so they count once here too; values
// are compared before the registry repairs invalid UTF-8 in them, which can only count more.
bool OverLimit(const collector::LeaseList& active, std::int64_t limit) {
  if (limit <= 0 || std::cmp_less_equal(active.size(), limit)) return false;
  struct Client {
    std::string_view hostname;
    collector::LeaseText ip;
    collector::LeaseText mac;
    [[nodiscard]] auto Key() const { return std::tuple(hostname, ip.view(), mac.view()); }
  };
  std::vector<Client> clients;
  clients.reserve(active.size());
  for (const collector::Lease& l : active) clients.push_back({l.Hostname(), l.IP(), l.HardwareAddress()});
  std::sort(clients.begin(), clients.end(), [](const Client& a, const Client& b) { return a.Key() < b.Key(); });
  const auto last =
      std::unique(clients.begin(), clients.end(), [](const Client& a, const Client& b) { return a.Key() == b.Key(); });
  return std::cmp_greater(last - clients.begin(), limit);
}

}  // namespace

DHCPDMetrics::DHCPDMetrics(std::shared_ptr<LeaseSource> source)
    : source_(std::move(source)),
      validLeases(MakeDesc("stats", "valid", kValidHelp)),
      expiredLeases(MakeDesc("stats", "expired", "The number of leases in dhcpd.leases that have expired")),
      totalLeases(MakeDesc("stats", "count", "The number of leases in dhcpd.leases")),
      fileTimestamp(
          MakeDesc("stats", "filetime", "The file timestamp in seconds since epoch of the dhcpd.leases file")),
      // A lease file holds several blocks for one address after renewals, until dhcpd rewrites it;
      // the registry publishes each distinct (hostname, ip, mac) once, compared as published.
      activeLeases(MakeDesc("active", "client", kValidHelp, {"hostname", "ip", "mac"}, prom::Repeats::kPublishOnce)),
      scrapesTotalStats(MakeCounter("stats", "scrapes_total", kScrapesHelp)),
      scrapeErrorsTotalStats(MakeCounter("stats", "scrape_errors_total", kScrapeErrorsHelp)),
      lastScrapeErrorStats(
          MakeDesc("stats", "last_scrape_error",
                   "Whether the last scrape of stats resulted in an error (1 for error, 0 for success).")),
      lastScrapeTimeStats(MakeDesc("stats", "last_scrape_timestamp",
                                   "Number of seconds since 1970 since last scrape of stat metrics.")),
      lastScrapeDurationStats(MakeDesc("stats", "last_scrape_duration_seconds", kDurationHelp)),
      scrapesTotalActive(MakeCounter("active", "scrapes_total", kScrapesHelp)),
      scrapeErrorsTotalActive(MakeCounter("active", "scrape_errors_total", kScrapeErrorsHelp)),
      lastScrapeErrorActive(MakeDesc("active", "last_scrape_error",
                                     "Whether the last scrape resulted in an error (1 for error, 0 for success).")),
      lastScrapeTimeActive(
          MakeDesc("active", "last_scrape_timestamp", "Number of seconds since 1970 since last scrape.")),
      lastScrapeDurationActive(MakeDesc("active", "last_scrape_duration_seconds", kDurationHelp)),
      clients_(activeLeases) {}

void DHCPDMetrics::Describe(prom::DescSink& sink) const {
  sink.Describe(validLeases);
  sink.Describe(expiredLeases);
  sink.Describe(totalLeases);
  sink.Describe(fileTimestamp);
  sink.Describe(activeLeases);
  scrapesTotalStats->Describe(sink);
  scrapeErrorsTotalStats->Describe(sink);
  sink.Describe(lastScrapeErrorStats);
  sink.Describe(lastScrapeTimeStats);
  sink.Describe(lastScrapeDurationStats);
  scrapesTotalActive->Describe(sink);
  scrapeErrorsTotalActive->Describe(sink);
  sink.Describe(lastScrapeErrorActive);
  sink.Describe(lastScrapeTimeActive);
  sink.Describe(lastScrapeDurationActive);
  address_families_.Describe(sink);
  v6_families_.Describe(sink);
  event_families_.Describe(sink);
}

void DHCPDMetrics::Collect(prom::MetricSink& sink) {
  constexpr auto kGauge = prom::ValueType::kGauge;
  // Noted before waiting for the lock, so a scrape's duration includes its wait for another.
  const auto start = std::chrono::steady_clock::now();
  // Every scrape reads only what changed since the last read: nothing when the file is unchanged
  // (so concurrent scrapes read it once between them), what was appended when it grew.
  const LeaseSource::Locked store = source_->Lock();
  collector::DHCPDInfo* info = store.get();

  scrapesTotalStats->Inc();
  // dhcpd.conf first, so that a changed pool set counts from this read on.
  if (info != nullptr) store.pools().Refresh(*info, collector::Instant::Now());
  double read_failed = 0;
  if (info == nullptr) {
    read_failed = 1;
    scrapeErrorsTotalStats->Inc();
  } else if (auto read = info->Refresh(); !read) {
    logger::Errorf("读取 DHCP 租约信息失败: {}", read.error().message);
    scrapeErrorsTotalStats->Inc();
    read_failed = 1;
  }

  const collector::Instant now = collector::Instant::Now();
  const ActiveClientsSettings& clients = store.active_clients();
  // One pass over the records gives the counts and, when the per-client family is on, the active
  // list the second group needs.
  const collector::LeaseSummary summary =
      info != nullptr ? info->Summarize(now, clients.enabled) : collector::LeaseSummary{};
  const collector::LeaseCounts& counts = summary.counts;
  const collector::Instant mod_time = info != nullptr ? info->GetModTime() : collector::Instant::Unset();
  sink.Emit(*validLeases, kGauge, static_cast<double>(counts.valid));
  sink.Emit(*expiredLeases, kGauge, static_cast<double>(counts.expired));
  sink.Emit(*totalLeases, kGauge, static_cast<double>(counts.total));
  sink.Emit(*fileTimestamp, kGauge, static_cast<double>(mod_time.UnixSeconds()));
  scrapesTotalStats->Collect(sink);
  scrapeErrorsTotalStats->Collect(sink);
  sink.Emit(*lastScrapeErrorStats, kGauge, read_failed);
  sink.Emit(*lastScrapeTimeStats, kGauge, WallSeconds());
  sink.Emit(*lastScrapeDurationStats, kGauge, SecondsSince(start));

  const auto active_start = std::chrono::steady_clock::now();
  scrapesTotalActive->Inc();
  const collector::LeaseList& active = summary.active;
  logger::Debugf("找到 {} 个活跃租约", counts.active);
  const bool truncated = clients.enabled && OverLimit(active, clients.limit);
  if (clients.enabled && !truncated && info != nullptr) EmitClients(sink, *info, active);
  scrapesTotalActive->Collect(sink);
  scrapeErrorsTotalActive->Collect(sink);
  sink.Emit(*lastScrapeErrorActive, kGauge, 0);
  sink.Emit(*lastScrapeTimeActive, kGauge, WallSeconds());
  sink.Emit(*lastScrapeDurationActive, kGauge, SecondsSince(active_start));

  address_families_.Emit(sink, summary, store.pools(), now);
  const V6Families::Outcome v6 = v6_families_.Collect(sink, store, info, clients);
  // IPv6 pools count the DHCPv6 bindings; without a DHCPv6 file they are all untouched.
  const collector::PoolTable& pools = info != nullptr ? info->GetPools() : *collector::NoPools();
  address_families_.EmitV6Pools(sink, pools,
                                collector::SummarizeV6Pools(v6.bindings, pools, collector::Instant::Now()));
  address_families_.EmitTruncated(sink, truncated || v6.truncated);
  event_families_.Emit(sink, info, v6.store);
}

void DHCPDMetrics::EmitClients(prom::MetricSink& sink, const collector::DHCPDInfo& info,
                               const collector::LeaseList& active) {
  // The records' numbers: the active records are among them, in the same order.
  const std::span<const collector::Lease* const> records = info.Records();
  client_records_.clear();
  client_records_.reserve(active.size());
  std::size_t at = 0;
  for (const collector::Lease& l : active) {
    while (at < records.size() && records[at] != &l) ++at;
    if (at == records.size()) break;
    client_records_.push_back(static_cast<std::uint32_t>(at++));
  }
  if (client_records_.size() != active.size() || records.size() >= prom::KeptSamples::kNone) {
    for (const collector::Lease& l : active) {
      const collector::LeaseText ip = l.IP();
      const collector::LeaseText mac = l.HardwareAddress();
      sink.Emit(*activeLeases, prom::ValueType::kGauge, 1, {l.Hostname(), ip, mac});
    }
    return;
  }
  // Records the last scrape saw keep their samples; only new ones are packed and sorted in.
  const collector::RecordsPass& pass = info.records_pass();
  const std::size_t kept = pass.number == clients_pass_     ? records.size()
                           : pass.previous == clients_pass_ ? pass.kept
                                                            : 0;
  clients_pass_ = pass.number;
  clients_.Begin(records.size(), kept, kept == 0 ? client_records_.size() : 0);
  // The written-out addresses of the record being packed, alive while it is.
  collector::LeaseText ip;
  collector::LeaseText mac;
  for (const std::uint32_t i : client_records_) {
    const collector::Lease& l = *records[i];
    clients_.Take(i, [&] {
      ip = l.IP();
      mac = l.HardwareAddress();
      return std::array<std::string_view, 3>{l.Hostname(), ip, mac};
    });
  }
  sink.EmitSorted(*activeLeases, prom::ValueType::kGauge, clients_.Finish(1));
}

std::shared_ptr<DHCPDMetrics> NewDHCPDMetrics(std::shared_ptr<LeaseSource> source) {
  return std::make_shared<DHCPDMetrics>(std::move(source));
}

void RegisterMetrics(prom::Registry& registry, std::shared_ptr<LeaseSource> source) {
  logger::Infof("=== 注册 DHCP 租约指标收集器 ===");
  if (auto registered = registry.Register(NewDHCPDMetrics(std::move(source))); !registered) {
    logger::Errorf("{}", registered.error().message);
  }
  logger::Infof("tarnwick 指标注册完成");
}

}  // namespace metrics
