// The pool table: one row per pool with its figures, the failover role and state, and how the
// lease file was read, all taken from one gather of the metric families. The page, the JSON and
// CSV replies and the one-shot report are all rendered from it, so they say what /metrics says.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "prom/family.hpp"

namespace pools {

// The version of the JSON and CSV forms; raised when a field changes meaning or goes away (new
// fields are added at the end without a new version).
inline constexpr int kSchemaVersion = 1;

struct PoolRow {
  std::string pool;
  std::string shared_network;
  std::string subnet;
  std::string ranges;
  std::string type;                 // "ipv4", "na", "ta" or "pd" (prefixes)
  std::string failover_peer;        // empty: none
  double size = 0;                  // addresses, or delegable prefixes for a "pd" pool
  double used = 0;                  // active, bootp and reserved
  double free = 0;                  // what this server may hand out now
  std::optional<double> peer_free;  // the failover peer's share; none without failover
  double backup = 0;
  double abandoned = 0;
  double touched = 0;     // seen in the lease file but neither used nor backup: free, expired, released,
                          // abandoned or reset
  double used_ratio = 0;  // 0 to 1; 0 for an empty pool

  friend bool operator==(const PoolRow&, const PoolRow&) = default;
};

struct FailoverRow {
  std::string peer;
  std::string role;      // "primary", "secondary", or empty when not known
  std::string my_state;  // as the lease file records it; empty when it records none
  std::string partner_state;
};

struct PoolTable {
  std::vector<PoolRow> rows;              // fullest first, then by pool and shared network
  std::vector<FailoverRow> failover;      // by peer name
  double now = 0;                         // Unix seconds at the gather
  std::optional<double> lease_file_time;  // Unix seconds; none before a successful read
  double read_errors = 0;                 // failed reads of the lease file since start
  bool last_read_failed = false;

  // Seconds since the lease file last changed, when that is known.
  [[nodiscard]] std::optional<double> LeaseFileAge() const;
};

// What the families of one gather say about the pools, taken at now (Unix seconds).
[[nodiscard]] PoolTable TableOf(const prom::Gathered& gathered, double now);

// The used share as a percentage, as every form shows it.
[[nodiscard]] double UsedPercent(const PoolRow& row);

// A count or size as text: an integer without a fraction, a very large one in exponent form.
[[nodiscard]] std::string CountText(double value);

}  // namespace pools
