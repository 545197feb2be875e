/*
 * Parses the plugin thresholds and judges a PoolTable against them, producing a monitoring status
 * and one status line. ParseThresholds turns the three option texts into optional limits and
 * rejects bad values with a message that names the option. Judge rates each pool with a nonzero
 * size and names the first pool at the worst level. It counts how many pools are at each level and
 * appends performance data for every row, including pools of size 0.
 */
#include "pools/check.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "base/quote.hpp"

namespace pools {
namespace {

std::optional<double> Number(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must parse as a finite number. Example: "80" gives 80, while "80x" and "inf"
  // give no value.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

base::Result<std::optional<double>> Percent(std::string_view option, std::string_view text) {
  // An empty value means the option was not given. Example: "85%" becomes 85; "-1" and "101" fail.
  if (text.empty()) return std::optional<double>();
  std::string_view digits = text;
  if (digits.ends_with('%')) digits.remove_suffix(1);
  const auto value = Number(digits);
  if (!value || *value < 0 || *value > 100) {
    return base::Fail(fmt::format("--{}: {} is not a percentage from 0 to 100", option, base::Quote(text)));
  }
  return std::optional<double>(*value);
}

// The name of a pool in the status line: '|' would end the text and start the performance data.
std::string Shown(const PoolRow& row) {
  // Example: pool "a|b" in shared network "lan" is shown as "a_b (lan)".
  std::string name = row.pool;
  if (!row.shared_network.empty() && row.shared_network != row.pool) name += " (" + row.shared_network + ")";
  for (char& c : name) {
    if (c == '|' || static_cast<unsigned char>(c) < 0x20) c = '_';
  }
  return name;
}

// 'label'=value%;warn;crit;0;100, the label quoted with its quotes doubled.
std::string Performance(const PoolRow& row, const Thresholds& t) {
  std::string label;
  const bool own_network = row.shared_network.empty() || row.shared_network == row.pool;
  // Example: pool "it's" in shared network "lan" gives the label 'it''s@lan'. A network with the
  // pool's own name is left out.
  for (const char c : row.pool + (own_network ? "" : "@" + row.shared_network)) {
    if (c == '\'')
      label += "''";
    else if (c == '|' || c == '=' || static_cast<unsigned char>(c) < 0x20)
      label += '_';
    else
      label += c;
  }
  // Thresholds that were not given leave their fields empty, as in "'p'=42.0%;;;0;100".
  const auto limit = [](const std::optional<double>& v) { return v ? fmt::format("{}", *v) : std::string(); };
  return fmt::format("'{}'={:.1f}%;{};{};0;100", label, UsedPercent(row), limit(t.warning), limit(t.critical));
}

}  // namespace

std::string_view StatusName(Status status) noexcept {
  switch (status) {
    case Status::kOk: return "OK";
    case Status::kWarning: return "WARNING";
    case Status::kCritical: return "CRITICAL";
    case Status::kUnknown: return "UNKNOWN";
  }
  // Reached only for a value outside the four enumerators.
  return "UNKNOWN";
}

base::Result<Thresholds> ParseThresholds(std::string_view warning, std::string_view critical,
                                         std::string_view min_free) {
  Thresholds t;
  auto w = Percent("pools.warning", warning);
  if (!w) return std::unexpected(w.error());
  auto c = Percent("pools.critical", critical);
  if (!c) return std::unexpected(c.error());
  t.warning = *w;
  t.critical = *c;
  if (t.warning && t.critical && *t.warning > *t.critical) {
    return base::Fail(fmt::format("--pools.warning ({}) must not be above --pools.critical ({})", warning, critical));
  }
  if (!min_free.empty()) {
    const auto n = Number(min_free);
    // The digits-only test also rejects texts that parse as whole numbers. Example: "5.0" and
    // "1e2" fail, and "12" gives 12.
    if (!n || *n < 0 || *n != std::floor(*n) || min_free.find_first_not_of("0123456789") != std::string_view::npos) {
      return base::Fail(fmt::format("--pools.min-free: {} is not a whole number of addresses", base::Quote(min_free)));
    }
    t.min_free = *n;
  }
  return t;
}

Verdict Judge(const PoolTable& table, const Thresholds& t) {
  if (table.last_read_failed || !table.lease_file_time) {
    return {Status::kUnknown, "POOLS UNKNOWN - the lease file could not be read"};
  }
  if (table.rows.empty()) return {Status::kUnknown, "POOLS UNKNOWN - no pools are counted"};

  std::size_t counts[4] = {};
  const PoolRow* worst = nullptr;
  Status worst_status = Status::kOk;
  std::string why;
  std::string performance;
  for (const PoolRow& r : table.rows) {
    if (!performance.empty()) performance += ' ';
    performance += Performance(r, t);
    // A pool of size 0 still gets performance data but is neither judged nor counted.
    if (r.size <= 0) continue;
    const double used = UsedPercent(r);
    Status s = Status::kOk;
    std::string reason;
    if (t.min_free && r.free < *t.min_free) {
      s = Status::kCritical;
      reason = fmt::format("fewer than {} free", CountText(*t.min_free));
    }
    // Used-percent limits are checked after min_free, so a pool past the critical percentage
    // reports that reason instead. The warning level is not checked once min_free has made the
    // pool critical.
    if (t.critical && used >= *t.critical) {
      s = Status::kCritical;
      reason = fmt::format("critical at {}%", *t.critical);
    } else if (s == Status::kOk && t.warning && used >= *t.warning) {
      s = Status::kWarning;
      reason = fmt::format("warning at {}%", *t.warning);
    }
    // counts is indexed by the Status value; the loop never produces kUnknown, so counts[3] stays
    // 0.
    ++counts[static_cast<int>(s)];
    // Rows come fullest first, so the first pool at the worst level is the one to name.
    if (worst == nullptr || static_cast<int>(s) > static_cast<int>(worst_status)) {
      worst = &r;
      worst_status = s;
      why = reason;
    }
  }
  // Reached when every row has a size of 0 or less.
  if (worst == nullptr) return {Status::kUnknown, "POOLS UNKNOWN - no pool holds any address | " + performance};

  // Example: with warning 80 and critical 90, rows at 95%, 85% and 50% give CRITICAL, naming the
  // 95% pool, with "1 critical, 1 warning of 3 pools".
  const std::size_t judged = counts[0] + counts[1] + counts[2];
  std::string line = fmt::format("POOLS {} - {} {:.1f}% used, {} free", StatusName(worst_status), Shown(*worst),
                                 UsedPercent(*worst), CountText(worst->free));
  if (!why.empty()) line += " (" + why + ")";
  if (worst_status == Status::kOk) {
    line += fmt::format("; {} pool{}", judged, judged == 1 ? "" : "s");
  } else {
    line += fmt::format("; {} critical, {} warning of {} pool{}", counts[2], counts[1], judged, judged == 1 ? "" : "s");
  }
  return {worst_status, line + " | " + performance};
}

}  // namespace pools
