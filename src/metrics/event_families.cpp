/*
 * Builds the three counter families of lease activity and, at each scrape, emits every event's
 * count: overall for DHCPv4, per configured IPv4 pool, and per IA type for DHCPv6. Emit reads the
 * counts the stores kept during their reads, so it must follow this scrape's Refresh. Without a
 * main store the overall family still appears but no pool series do; without a DHCPv6 store that
 * family is left out.
 */
#include "metrics/event_families.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metrics/label_text.hpp"

namespace metrics {
namespace {

constexpr auto kCounter = prom::ValueType::kCounter;

prom::DescPtr Counter(std::string_view group, std::string_view name, std::string help,
                      std::vector<std::string> labels) {
  return prom::NewDesc(prom::BuildFQName("dhcpd_leases", group, name), std::move(help), std::move(labels));
}

// The loops below run over indices 0 to kLeaseEventCount-1 and rely on each of them being a
// LeaseEvent whose name becomes the event label.
std::string_view EventName(std::size_t e) { return collector::LeaseEventName(static_cast<collector::LeaseEvent>(e)); }

}  // namespace

EventFamilies::EventFamilies()
    : events_(Counter("", "events_total",
                      "DHCPv4 lease activity told by the blocks dhcpd appends to dhcpd.leases since the exporter "
                      "started: granted (an address now active for a client that did not hold it), renewed, released, "
                      "expired, abandoned (declined, or found in use). A rewrite of the file counts each address whose "
                      "lease changed once.",
                      {"event"})),
      pool_events_(Counter("", "pool_events_total",
                           "DHCPv4 lease activity as dhcpd_leases_events_total, for the addresses of each pool.",
                           {"pool", "shared_network", "event"})),
      v6_events_(Counter("v6", "events_total",
                         "DHCPv6 lease activity told by the IA blocks dhcpd -6 appends to dhcpd6.leases since the "
                         "exporter started, by IA type (na, ta, pd) and event (granted, renewed, released, expired, "
                         "abandoned).",
                         {"ia_type", "event"})) {}

void EventFamilies::Describe(prom::DescSink& sink) const {
  sink.Describe(events_);
  sink.Describe(pool_events_);
  sink.Describe(v6_events_);
}

void EventFamilies::Emit(prom::MetricSink& sink, const collector::DHCPDInfo* main,
                         const collector::DHCPDInfo* v6) const {
  // Default-constructed counts stand in when there is no main store, so the overall family still
  // emits one series per event.
  static const collector::LeaseEventCounts kNone;
  const collector::LeaseEventCounts& counts = main != nullptr ? main->GetEventCounts() : kNone;
  for (std::size_t e = 0; e < collector::kLeaseEventCount; ++e) {
    sink.Emit(*events_, kCounter, static_cast<double>(counts.v4[e]), {EventName(e)});
  }
  if (main != nullptr) {
    // The pools configured now; one that was renamed starts again from 0 under its new name.
    for (const collector::Pool& p : main->GetPools().pools()) {
      // Pools of any other type are left out of this family.
      if (p.type != collector::PoolType::kV4) continue;
      // Counts are keyed by (name, shared network); a pool with no recorded event is absent from
      // the map and emits 0 for every event.
      const auto at = counts.pools.find({p.name, p.shared_network});
      // Repaired once per pool, outside the event loop; the views passed to Emit point into these
      // objects, so they must live through the loop.
      const LabelText name(p.name);
      const LabelText network(p.shared_network);
      for (std::size_t e = 0; e < collector::kLeaseEventCount; ++e) {
        const double n = at == counts.pools.end() ? 0 : static_cast<double>(at->second[e]);
        sink.Emit(*pool_events_, kCounter, n, {name.view(), network.view(), EventName(e)});
      }
    }
  }
  // The overall and pool families are already out, so returning here drops only the DHCPv6 family.
  if (v6 == nullptr) return;
  const collector::LeaseEventCounts& v6_counts = v6->GetEventCounts();
  // One series per IA type and event pair: every type gets all kLeaseEventCount events, even at 0.
  for (std::size_t t = 0; t < collector::kIaTypeCount; ++t) {
    const std::string_view type = collector::IaTypeName(static_cast<collector::IaType>(t));
    for (std::size_t e = 0; e < collector::kLeaseEventCount; ++e) {
      sink.Emit(*v6_events_, kCounter, static_cast<double>(v6_counts.v6[t][e]), {type, EventName(e)});
    }
  }
}

}  // namespace metrics
