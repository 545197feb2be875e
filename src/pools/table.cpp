/*
 * Builds the pool table from one gather of metric families. Pool-info samples create the rows,
 * keyed by pool, shared network and whether the pool delegates prefixes. The size, state, ratio,
 * free and peer-free families then fill in only rows that info created, and samples for unknown
 * pools are dropped. State counts are summed per key, the missing ratios and free counts are
 * derived, and the rows are sorted fullest first. Failover families are merged by peer name, and
 * single-sample stats families give the lease-file time and the read-error facts.
 */
#include "pools/table.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>
#include <tuple>
#include <utility>

#include <fmt/format.h>

namespace pools {
namespace {

// One sample's label values by name.
class SampleLabels {
 public:
  // The names are views of the family's own strings, so a SampleLabels must not outlive the
  // gathered families it reads.
  SampleLabels(const prom::Gathered& gathered, const prom::Family& family, const prom::Sample& sample) {
    prom::LabelCursor cursor = gathered.Labels(family, sample);
    // Each label name is paired with the cursor's next value, so values are taken in the family's
    // label_names order.
    for (const std::string& name : family.label_names) values_.emplace_back(name, cursor.Next());
  }
  [[nodiscard]] std::string_view operator[](std::string_view name) const {
    for (const auto& [n, v] : values_) {
      // The search is linear and the first match wins; a name the family lacks reads as an empty
      // view, so a missing label behaves like an empty one.
      if (n == name) return v;
    }
    return {};
  }

 private:
  std::vector<std::pair<std::string_view, std::string_view>> values_;
};

const prom::Family* Find(const prom::Gathered& gathered, std::string_view name) {
  // A binary search is the fast path, and it depends on the families being sorted by name.
  const auto it = std::lower_bound(gathered.families.begin(), gathered.families.end(), name,
                                   [](const prom::Family& f, std::string_view n) { return f.name < n; });
  if (it != gathered.families.end() && it->name == name) return &*it;
  // Families come sorted by name; a linear look keeps this right should that ever change.
  for (const prom::Family& f : gathered.families) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Calls fn(labels, value) for every sample of the family, if it was gathered.
template <class Fn>
void ForEach(const prom::Gathered& gathered, std::string_view name, Fn&& fn) {
  const prom::Family* family = Find(gathered, name);
  if (family == nullptr) return;
  // A fresh SampleLabels is built for each sample before fn is called.
  for (const prom::Sample& s : family->samples) fn(SampleLabels(gathered, *family, s), s.value);
}

std::optional<double> Single(const prom::Gathered& gathered, std::string_view name) {
  std::optional<double> value;
  // When the family has several samples, the last one wins; the result is nullopt when the family
  // is absent or has no samples.
  ForEach(gathered, name, [&](const SampleLabels&, double v) { value = v; });
  return value;
}

// Pool, shared network, and whether it delegates prefixes: a DHCPv6 subnet's address pool and its
// prefix pool may bear one name, and their figures come in families of their own.
using Key = std::tuple<std::string, std::string, bool>;

// The label views are copied into owned strings, so keys stay valid after the gather.
Key KeyOf(const SampleLabels& l, bool prefixes) { return Key(l["pool"], l["shared_network"], prefixes); }

// Figures by state, as the state families give them.
struct States {
  double used = 0;
  double backup = 0;
  double abandoned = 0;
  double touched = 0;

  void Add(std::string_view state, double v) {
    // The states are not exclusive. "abandoned" adds to both abandoned and touched, and unlisted
    // states add nothing. Example: active 5, bootp 1, free 10, abandoned 2 gives used 6, abandoned
    // 2, touched 12.
    if (state == "active" || state == "bootp" || state == "reserved") used += v;
    if (state == "backup") backup += v;
    if (state == "abandoned") abandoned += v;
    if (state == "free" || state == "expired" || state == "released" || state == "abandoned" || state == "reset") {
      touched += v;
    }
  }
};

}  // namespace

std::optional<double> PoolTable::LeaseFileAge() const {
  if (!lease_file_time) return std::nullopt;
  // The age is clamped at zero when the file time is later than now.
  return std::max(0.0, now - *lease_file_time);
}

// Example: a ratio of 0.375 gives 37.5.
double UsedPercent(const PoolRow& row) { return row.used_ratio * 100; }

std::string CountText(double value) {
  // Whole numbers below 1e15 fit exactly in a long long and print as plain integers (42.0 gives
  // "42"). Anything else gets four significant digits: 2.5 gives "2.5", 1e16 gives "1e+16".
  if (std::isfinite(value) && std::abs(value) < 1e15 && value == std::floor(value)) {
    return fmt::format("{}", static_cast<long long>(value));
  }
  return fmt::format("{:.4g}", value);
}

PoolTable TableOf(const prom::Gathered& gathered, double now) {
  PoolTable table;
  table.now = now;

  std::map<Key, PoolRow> rows;
  std::map<Key, States> states;
  std::map<Key, double> ratios;
  ForEach(gathered, "dhcpd_leases_pool_info", [&](const SampleLabels& l, double) {
    // Type "pd" marks a prefix pool, so an address pool and a prefix pool that share a name become
    // two rows. A repeated info sample overwrites the same row.
    PoolRow& row = rows[KeyOf(l, l["type"] == "pd")];
    row.pool = l["pool"];
    row.shared_network = l["shared_network"];
    row.subnet = l["subnet"];
    row.ranges = l["ranges"];
    row.type = l["type"];
    row.failover_peer = l["failover_peer"];
  });
  // This returns null for a sample whose pool had no info sample, and each caller below then
  // ignores that sample.
  const auto row_of = [&](const SampleLabels& l, bool prefixes) -> PoolRow* {
    const auto it = rows.find(KeyOf(l, prefixes));
    return it == rows.end() ? nullptr : &it->second;
  };
  // Two passes: the address families first, then the prefix families under keys with the prefix
  // flag set.
  for (const bool prefixes : {false, true}) {
    ForEach(gathered, prefixes ? "dhcpd_leases_pd_pool_size_prefixes" : "dhcpd_leases_pool_size_addresses",
            [&](const SampleLabels& l, double v) {
              if (PoolRow* row = row_of(l, prefixes)) row->size = v;
            });
    ForEach(gathered, prefixes ? "dhcpd_leases_pd_pool_prefixes" : "dhcpd_leases_pool_addresses",
            [&](const SampleLabels& l, double v) {
              // Samples for one pool and one state are summed, not replaced.
              if (row_of(l, prefixes) != nullptr) states[KeyOf(l, prefixes)].Add(l["state"], v);
            });
  }
  // The ratio, free and peer-free figures come only from address families, so prefix rows always
  // take the derived values below.
  ForEach(gathered, "dhcpd_leases_pool_used_ratio", [&](const SampleLabels& l, double v) {
    if (row_of(l, false) != nullptr) ratios[KeyOf(l, false)] = v;
  });
  std::map<Key, double> free;
  ForEach(gathered, "dhcpd_leases_pool_free_addresses", [&](const SampleLabels& l, double v) {
    if (row_of(l, false) != nullptr) free[KeyOf(l, false)] = v;
  });
  ForEach(gathered, "dhcpd_leases_pool_peer_free_addresses", [&](const SampleLabels& l, double v) {
    if (PoolRow* row = row_of(l, false)) row->peer_free = v;
  });

  for (auto& [key, row] : rows) {
    // operator[] inserts all-zero States for a row that had no state samples.
    const States s = states[key];
    row.used = s.used;
    row.backup = s.backup;
    row.abandoned = s.abandoned;
    row.touched = s.touched;
    const auto ratio = ratios.find(key);
    // Without a published ratio the ratio is used over size. Example: used 50 of size 200 gives
    // 0.25, and size 0 gives 0, which avoids dividing by zero.
    row.used_ratio = ratio != ratios.end() ? ratio->second : row.size > 0 ? row.used / row.size : 0;
    // Prefix pools publish no free figure: what is neither used, backup nor abandoned is.
    const auto f = free.find(key);
    // Example: size 100, used 60, backup 10, abandoned 5 gives free 25; the result never goes
    // below zero.
    row.free = f != free.end() ? f->second : std::max(0.0, row.size - row.used - row.backup - row.abandoned);
    // The row is moved out of the map, which is not read again.
    table.rows.push_back(std::move(row));
  }
  // Rows with equal ratios are ordered by pool, shared network and type, so the order does not
  // depend on the map order.
  std::stable_sort(table.rows.begin(), table.rows.end(), [](const PoolRow& a, const PoolRow& b) {
    if (a.used_ratio != b.used_ratio) return a.used_ratio > b.used_ratio;
    return std::tie(a.pool, a.shared_network, a.type) < std::tie(b.pool, b.shared_network, b.type);
  });

  std::map<std::string, FailoverRow> peers;
  ForEach(gathered, "dhcpd_leases_failover_role", [&](const SampleLabels& l, double) {
    // Role and state samples for one peer merge into a single entry, created by whichever family
    // names the peer first.
    FailoverRow& p = peers[std::string(l["peer"])];
    p.peer = l["peer"];
    p.role = l["role"];
  });
  // Side "my" sets this server's state, and any other side sets the partner's state.
  ForEach(gathered, "dhcpd_leases_failover_state", [&](const SampleLabels& l, double) {
    FailoverRow& p = peers[std::string(l["peer"])];
    p.peer = l["peer"];
    (l["side"] == "my" ? p.my_state : p.partner_state) = l["state"];
  });
  // Map order gives the failover list in order of peer name.
  for (auto& [name, p] : peers) table.failover.push_back(std::move(p));

  // Before the first successful read the file time is the zero instant, long before 1970.
  if (const auto t = Single(gathered, "dhcpd_leases_stats_filetime"); t && *t > 0) table.lease_file_time = *t;
  // When the family is absent, the count reads as zero.
  table.read_errors = Single(gathered, "dhcpd_leases_stats_scrape_errors_total").value_or(0);
  // Any nonzero value marks the last read as failed.
  table.last_read_failed = Single(gathered, "dhcpd_leases_stats_last_scrape_error").value_or(0) != 0;
  return table;
}

}  // namespace pools
