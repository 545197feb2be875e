// The one-shot check: thresholds on the pools' used share and free addresses, and the verdict as
// monitoring plugins give it: an exit status and one status line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "pools/table.hpp"

namespace pools {

struct Thresholds {
  std::optional<double> warning;   // used %, at or above which a pool warns
  std::optional<double> critical;  // used %, at or above which a pool is critical
  std::optional<double> min_free;  // a pool with fewer free addresses is critical

  [[nodiscard]] bool any() const noexcept { return warning || critical || min_free; }
};

// The option values as given (empty: not given). Fails with a text that names the option and says
// what it takes, e.g. `--pools.warning: "9O" is not a percentage from 0 to 100`.
[[nodiscard]] base::Result<Thresholds> ParseThresholds(std::string_view warning, std::string_view critical,
                                                       std::string_view min_free);

// Exit statuses, as monitoring plugins use them.
enum class Status : int { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };

struct Verdict {
  Status status = Status::kOk;
  std::string line;  // "POOLS OK - ..." with performance data after " | "
};

// The verdict on table: the worst pool's level (pools of size 0 hold nothing and are not judged);
// unknown when the lease file could not be read or no pool is counted.
[[nodiscard]] Verdict Judge(const PoolTable& table, const Thresholds& thresholds);

// "OK", "WARNING", "CRITICAL" or "UNKNOWN".
[[nodiscard]] std::string_view StatusName(Status status) noexcept;

}  // namespace pools
