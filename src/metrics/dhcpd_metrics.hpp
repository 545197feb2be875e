// The lease metrics: counts, the lease file's time, one sample per active client, and the
// bookkeeping of both groups; from the same read, the per-address, pool and file families; and the
// DHCPv6 families. Every scrape re-reads the lease file (and dhcpd -6's) under the store lock.
#pragma once

#include <memory>
#include <vector>

#include "metrics/address_families.hpp"
#include "metrics/event_families.hpp"
#include "metrics/lease_source.hpp"
#include "metrics/v6_families.hpp"
#include "prom/collector.hpp"
#include "prom/kept_samples.hpp"
#include "prom/metric.hpp"
#include "prom/registry.hpp"

namespace metrics {

class DHCPDMetrics final : public prom::Collector {
 public:
  // Every scrape reads the store of source, under its lock.
  explicit DHCPDMetrics(std::shared_ptr<LeaseSource> source);

  void Describe(prom::DescSink& sink) const override;
  void Collect(prom::MetricSink& sink) override;

 private:
  std::shared_ptr<LeaseSource> source_;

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

  AddressFamilies address_families_;
  V6Families v6_families_;
  EventFamilies event_families_;
  // The per-client samples, kept sorted between scrapes; used under the store's lock.
  prom::KeptSamples clients_;
  std::uint64_t clients_pass_ = 0;  // the records pass they were last taken from
  std::vector<std::uint32_t> client_records_;

  void EmitClients(prom::MetricSink& sink, const collector::DHCPDInfo& info, const collector::LeaseList& active);
};

[[nodiscard]] std::shared_ptr<DHCPDMetrics> NewDHCPDMetrics(std::shared_ptr<LeaseSource> source);

// Builds the collector over source and registers it with registry, logging before and after.
void RegisterMetrics(prom::Registry& registry, std::shared_ptr<LeaseSource> source);

}  // namespace metrics
