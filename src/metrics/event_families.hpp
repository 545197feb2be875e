// The lease activity families: grants, renewals, releases, expiries and declines that the lease
// files' journals told of since start, in all and by pool for DHCPv4, by IA type for DHCPv6. Every
// event's series is there from the first scrape on, at 0, so that rates work at once.
#pragma once

#include "collector/dhcpd_info.hpp"
#include "prom/collector.hpp"
#include "prom/desc.hpp"

namespace metrics {

class EventFamilies {
 public:
  EventFamilies();

  void Describe(prom::DescSink& sink) const;
  // main: the main store after this scrape's read, or null; v6: the store the DHCPv6 bindings came
  // from, or null when there is no DHCPv6 file (the DHCPv6 family is then left out).
  void Emit(prom::MetricSink& sink, const collector::DHCPDInfo* main, const collector::DHCPDInfo* v6) const;

 private:
  prom::DescPtr events_;
  prom::DescPtr pool_events_;
  prom::DescPtr v6_events_;
};

}  // namespace metrics
