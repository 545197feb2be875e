/*
 * Derives lease counts and lists from a snapshot against a given instant. Classify only counts.
 * ActiveLeases and AllLeases build LeaseLists that share ownership of snapshot.records. Summarize
 * always summarizes the addresses. It uses Classify unless list_active is set, in which case it
 * gets the counts and the active list in one pass.
 */
#include "collector/lease_figures.hpp"

#include <vector>

namespace collector {

LeaseCounts Classify(const LeaseSnapshot& snapshot, Instant now) noexcept {
  LeaseCounts c;
  c.total = static_cast<std::int64_t>(snapshot.Records().size());
  for (const Lease* l : snapshot.Records()) {
    // An expired record counts only as expired; being abandoned only keeps a record that is not
    // expired out of valid.
    if (l->ExpiredAt(now)) {
      ++c.expired;
    } else {
      ++c.active;
      if (!l->Abandoned()) ++c.valid;
    }
  }
  return c;
}

LeaseList ActiveLeases(const LeaseSnapshot& snapshot, Instant now) {
  std::vector<const Lease*> active;
  for (const Lease* l : snapshot.Records()) {
    if (!l->ExpiredAt(now)) active.push_back(l);
  }
  return LeaseList(snapshot.records, std::move(active));
}

LeaseList AllLeases(const LeaseSnapshot& snapshot) { return LeaseList(snapshot.records, snapshot.records->leases); }

LeaseSummary Summarize(const LeaseSnapshot& snapshot, const std::shared_ptr<const PoolTable>& pools, Instant now,
                       bool list_active) {
  AddressSummary addresses = SummarizeAddresses(snapshot.addresses, pools, now);
  if (!list_active) return {Classify(snapshot, now), LeaseList(), std::move(addresses), snapshot.facts};
  const std::span<const Lease* const> records = snapshot.Records();
  LeaseCounts c;
  std::vector<const Lease*> active;
  // Room for every record: what is never written costs no resident memory, and the list is
  // never copied as it grows.
  active.reserve(records.size());
  c.total = static_cast<std::int64_t>(records.size());
  for (const Lease* l : records) {
    if (l->ExpiredAt(now)) {
      ++c.expired;
    } else {
      active.push_back(l);
      if (!l->Abandoned()) ++c.valid;
    }
  }
  // The list's size is the count of records not expired, which Classify would also give.
  c.active = static_cast<std::int64_t>(active.size());
  return {c, LeaseList(snapshot.records, std::move(active)), std::move(addresses), snapshot.facts};
}

}  // namespace collector
