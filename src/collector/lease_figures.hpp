// The figures worked out from a snapshot on demand, against a given instant: the block counts, the
// active records, and with the pools the per-address and pool figures. Pure functions: the same
// snapshot, pools and instant give the same figures.
#pragma once

#include <cstdint>
#include <memory>

#include "collector/address_summary.hpp"
#include "collector/instant.hpp"
#include "collector/lease.hpp"
#include "collector/lease_file_facts.hpp"
#include "collector/lease_snapshot.hpp"
#include "collector/pool_table.hpp"

namespace collector {

// All counts of one classification pass against one instant.
struct LeaseCounts {
  std::int64_t valid = 0;    // neither expired nor abandoned
  std::int64_t expired = 0;  // end strictly before the instant, abandoned ones included
  std::int64_t active = 0;   // not expired, abandoned ones included
  std::int64_t total = 0;

  friend bool operator==(const LeaseCounts&, const LeaseCounts&) = default;
};

// Everything a scrape publishes from a snapshot, against one instant: the block counts and the
// active records, the per-address and pool figures, and the facts of the file.
struct LeaseSummary {
  LeaseCounts counts;
  LeaseList active;
  AddressSummary addresses;
  LeaseFileFacts file;
};

[[nodiscard]] LeaseCounts Classify(const LeaseSnapshot& snapshot, Instant now) noexcept;
// The records not expired at now, in file order.
[[nodiscard]] LeaseList ActiveLeases(const LeaseSnapshot& snapshot, Instant now);
// Every record, in file order.
[[nodiscard]] LeaseList AllLeases(const LeaseSnapshot& snapshot);
// All of them in one pass; the active list stays empty unless list_active is set.
[[nodiscard]] LeaseSummary Summarize(const LeaseSnapshot& snapshot, const std::shared_ptr<const PoolTable>& pools,
                                     Instant now, bool list_active);

}  // namespace collector
