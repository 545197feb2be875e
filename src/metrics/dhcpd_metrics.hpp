// The lease metrics: counts, the lease file's time, one sample per active client, and the
// bookkeeping of both groups. Every scrape re-reads the lease file under the store lock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "collector/dhcpd_info.hpp"
#include "prom/collector.hpp"
#include "prom/metric.hpp"

namespace metrics {

class DHCPDMetrics final : public prom::Collector {
 public:
  using StoreFn = std::function<collector::DHCPDInfo*()>;

  // Over the shared store and its lock.
  DHCPDMetrics();
  // Over any store and lock, for tests.
  DHCPDMetrics(std::mutex& mu, StoreFn store);

  void Describe(prom::DescSink& sink) const override;
  void Collect(prom::MetricSink& sink) override;

 private:
  std::mutex& mu_;
  StoreFn store_;

  prom::DescPtr validLeases;
  prom::DescPtr expiredLeases;
  prom::DescPtr totalLeases;
  prom::DescPtr fileTimestamp;
  prom::DescPtr activeLeases;
  std::shared_ptr<prom::Counter> scrapesTotalStats;
  std::shared_ptr<prom::Counter> scrapeErrorsTotalStats;
  prom::DescPtr lastScrapeErrorStats;
  prom::DescPtr lastScrapeTimeStats;
  prom::DescPtr lastScrapeDurationStats;
  std::shared_ptr<prom::Counter> scrapesTotalActive;
  std::shared_ptr<prom::Counter> scrapeErrorsTotalActive;
  prom::DescPtr lastScrapeErrorActive;
  prom::DescPtr lastScrapeTimeActive;
  prom::DescPtr lastScrapeDurationActive;
};

[[nodiscard]] std::shared_ptr<DHCPDMetrics> NewDHCPDMetrics();

// Builds the collector and registers it with the default registry, logging before and after.
void RegisterMetrics();

}  // namespace metrics
