// The per-subnet pool statistics: the records of a snapshot counted by subnet key. A key keeps its
// figures after the reads in which it no longer occurs, so the book lives as long as the store.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "collector/instant.hpp"
#include "collector/lease_snapshot.hpp"
#include "collector/subnet_table.hpp"

namespace collector {

// One subnet key's usage in the last read that had records under it.
struct PoolStats {
  double UsageRatio = 0;                // used / total
  std::int64_t AvailableAddresses = 0;  // records whose end has passed
  std::int64_t TotalAddresses = 0;      // records under the key

  friend bool operator==(const PoolStats&, const PoolStats&) = default;
};

using PoolStatsMap = std::map<std::string, PoolStats, std::less<>>;

// Counts the snapshot's records by key against now and enters each key's figures in stats.
void updatePoolStats(PoolStatsMap& stats, const LeaseSnapshot& snapshot, const SubnetTable& subnets, Instant now);

// The statistics, worked out when they are asked for: a read only notes the instant they are due
// against, which spares a pass over every record at each scrape of an unchanged file. Whoever
// replaces the snapshot flushes first, so that what was due is counted against its own records.
class PoolStatsBook {
 public:
  void Due(Instant now) noexcept { due_ = now; }
  void Flush(const LeaseSnapshot& snapshot, const SubnetTable& subnets) {
    if (due_) updatePoolStats(stats_, snapshot, subnets, *std::exchange(due_, std::nullopt));
  }
  [[nodiscard]] const PoolStatsMap& stats() const noexcept { return stats_; }

 private:
  PoolStatsMap stats_;
  std::optional<Instant> due_;
};

}  // namespace collector
