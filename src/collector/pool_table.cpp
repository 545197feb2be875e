#include "collector/pool_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "base/ip_address.hpp"
#include "base/quote.hpp"
#include "base/text.hpp"

namespace collector {
namespace {

std::string_view TrimBlanks(std::string_view s) noexcept { return base::Trim(s, " \t"); }

base::Result<AddressRange> RangeError(std::string_view text, std::string_view reason) {
  return base::Fail(fmt::format("range {}: {}", base::Quote(text), reason));
}

}  // namespace

std::string_view SourceName(PoolSource source) noexcept {
  switch (source) {
    case PoolSource::kConfig:
      return "config";
    case PoolSource::kOption:
      return "option";
    case PoolSource::kDhcpdConf:
      return "dhcpd_conf";
  }
  return "config";
}

base::Result<AddressRange> ParseAddressRange(std::string_view text) {
  const std::string_view t = TrimBlanks(text);
  if (t.find(':') != std::string_view::npos) return RangeError(text, "not an IPv4 range");
  if (const std::size_t slash = t.find('/'); slash != std::string_view::npos) {
    const auto address = base::ParseIPv4(t.substr(0, slash));
    const std::string_view digits = t.substr(slash + 1);
    int prefix = 0;
    bool ok = address.has_value() && !digits.empty() && digits.size() <= 2;
    for (const char c : digits) {
      ok = ok && c >= '0' && c <= '9';
      prefix = prefix * 10 + (c - '0');
    }
    if (!ok || prefix > 32) return RangeError(text, "bad CIDR block");
    const std::uint32_t host = prefix == 32 ? 0 : ~std::uint32_t{0} >> prefix;
    if ((*address & host) != 0) return RangeError(text, "bits set past the prefix");
    return AddressRange{*address, *address | host};
  }
  const std::size_t dash = t.find('-');
  if (dash == std::string_view::npos) return RangeError(text, "bad address");
  const auto first = base::ParseIPv4(TrimBlanks(t.substr(0, dash)));
  const auto last = base::ParseIPv4(TrimBlanks(t.substr(dash + 1)));
  if (!first || !last) return RangeError(text, "bad address");
  if (*first > *last) return RangeError(text, "first address after last");
  return AddressRange{*first, *last};
}

base::Result<Pool> CheckPool(PoolDefinition d) {
  if (d.name.empty()) return base::Fail("a pool needs a name");
  const std::string quoted = base::Quote(d.name);
  if (!d.subnet.empty() && !base::ParseCIDR(d.subnet)) {
    return base::Fail(fmt::format("pool {}: subnet {}: bad CIDR block", quoted, base::Quote(d.subnet)));
  }
  if (d.ranges.empty()) return base::Fail(fmt::format("pool {}: no ranges", quoted));
  Pool p;
  p.ranges.reserve(d.ranges.size());
  for (const std::string& text : d.ranges) {
    auto range = ParseAddressRange(text);
    if (!range) return std::unexpected(base::Wrap(fmt::format("pool {}", quoted), range.error()));
    p.ranges.push_back(*range);
  }
  p.name = std::move(d.name);
  p.shared_network = !d.shared_network.empty() ? std::move(d.shared_network) : !d.subnet.empty() ? d.subnet : p.name;
  p.subnet = std::move(d.subnet);
  p.range_texts = std::move(d.ranges);
  p.source = d.source;
  return p;
}

PoolTable::PoolTable(std::vector<Pool> pools) {
  // Stretches taken so far, by first address: last address and pool.
  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> taken;
  std::set<std::pair<std::uint32_t, std::uint32_t>> overlapping;  // pairs already reported
  std::map<std::string, PoolSource, std::less<>> names;
  pools_.reserve(pools.size());
  for (Pool& pool : pools) {
    if (const auto [it, added] = names.try_emplace(pool.name, pool.source); !added) {
      left_out_.emplace_back(fmt::format("pool {} ({}) left out: the name is taken by a pool from {}",
                                         base::Quote(pool.name), SourceName(pool.source), SourceName(it->second)));
      continue;
    }
    const auto index = static_cast<std::uint32_t>(pools_.size());
    std::int64_t size = 0;
    const auto overlap = [&](std::uint32_t owner, std::uint32_t first, std::uint32_t last) {
      if (overlapping.emplace(owner, index).second) {
        overlaps_.push_back({pools_.size() > owner ? pools_[owner].name : pool.name, pool.name, {first, last}});
      }
    };
    const auto take = [&](std::uint32_t first, std::uint32_t last) {
      taken.emplace(first, std::make_pair(last, index));
      size += std::int64_t{last} - first + 1;
    };
    for (const AddressRange& r : pool.ranges) {
      // Walk the taken stretches that meet [r.first, r.last], taking the gaps between them.
      auto it = taken.upper_bound(r.first);
      if (it != taken.begin() && std::prev(it)->second.first >= r.first) --it;
      std::uint64_t next = r.first;  // the first address not yet looked at
      for (; it != taken.end() && it->first <= r.last; ++it) {
        const std::uint32_t t_first = it->first;
        const std::uint32_t t_last = it->second.first;
        if (t_first > next) take(static_cast<std::uint32_t>(next), t_first - 1);
        overlap(it->second.second, std::max<std::uint32_t>(t_first, r.first), std::min(t_last, r.last));
        next = std::uint64_t{t_last} + 1;
        if (next > r.last) break;
      }
      if (next <= r.last) take(static_cast<std::uint32_t>(next), r.last);
    }
    pools_.push_back(std::move(pool));
    sizes_.push_back(size);
  }
  segments_.reserve(taken.size());
  for (const auto& [first, rest] : taken) segments_.push_back({first, rest.first, rest.second});
}

}  // namespace collector
