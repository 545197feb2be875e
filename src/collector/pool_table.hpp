// Address pools: their definitions as the sources give them, the checks on them, and the table that
// says in which pool each address counts. Pools come in order of precedence: an address inside
// several pools counts in the first of them only, so a pool's size is the number of addresses of
// its ranges that no earlier pool (and no earlier range of its own) has taken, and its addresses
// by state always add up to that size.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace collector {

enum class PoolSource : std::uint8_t { kConfig, kOption, kDhcpdConf };

// "config", "option", "dhcpd_conf"
[[nodiscard]] std::string_view SourceName(PoolSource source) noexcept;

// A pool as a source declares it.
struct PoolDefinition {
  std::string name;
  std::string shared_network;       // empty: the subnet, else the name
  std::string subnet;               // optional; a CIDR block, shown only
  std::vector<std::string> ranges;  // IPv4 "FIRST-LAST" (blanks around the dash allowed) or "ADDRESS/PREFIX"
  PoolSource source = PoolSource::kConfig;
};

// Both ends included; first <= last.
struct AddressRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;

  [[nodiscard]] std::int64_t size() const noexcept { return std::int64_t{last} - first + 1; }
  friend bool operator==(const AddressRange&, const AddressRange&) = default;
};

// "10.0.0.10-10.0.0.200" or "10.0.1.0/25". Fails with `range "TEXT": REASON`, the reason one of
// "bad address", "first address after last", "bad CIDR block", "bits set past the prefix",
// "not an IPv4 range".
[[nodiscard]] base::Result<AddressRange> ParseAddressRange(std::string_view text);

// A checked pool.
struct Pool {
  std::string name;
  std::string shared_network;            // filled in from the subnet or the name when not given
  std::string subnet;
  std::vector<std::string> range_texts;  // as given
  std::vector<AddressRange> ranges;      // parsed, in the order given
  PoolSource source = PoolSource::kConfig;
};

// Checks a definition. Fails with `pool "NAME": ...` for a bad range (the range's error), a bad
// subnet, no name or no ranges.
[[nodiscard]] base::Result<Pool> CheckPool(PoolDefinition definition);

// Addresses that two pools both claim, reported once for each pair of pools (a pool whose own
// ranges overlap is paired with itself); they count in the earlier one.
struct PoolOverlap {
  std::string earlier;
  std::string later;
  AddressRange addresses;  // the first stretch of shared addresses found
  friend bool operator==(const PoolOverlap&, const PoolOverlap&) = default;
};

class PoolTable {
 public:
  // A stretch of addresses and the pool (an index into pools()) they count in.
  struct Segment {
    std::uint32_t first;
    std::uint32_t last;
    std::uint32_t pool;
    friend bool operator==(const Segment&, const Segment&) = default;
  };

  PoolTable() = default;
  // Pools in order of precedence. A pool whose name an earlier pool already has is left out: its
  // series could not be told apart.
  explicit PoolTable(std::vector<Pool> pools);

  [[nodiscard]] const std::vector<Pool>& pools() const noexcept { return pools_; }
  [[nodiscard]] bool empty() const noexcept { return pools_.empty(); }
  // Addresses that count in pools()[i].
  [[nodiscard]] std::int64_t size(std::size_t i) const noexcept { return sizes_[i]; }
  [[nodiscard]] const std::vector<PoolOverlap>& overlaps() const noexcept { return overlaps_; }
  // One error for each pool left out: `pool "NAME" (SOURCE) left out: the name is taken by a pool from SOURCE`.
  [[nodiscard]] const std::vector<base::Error>& left_out() const noexcept { return left_out_; }
  // Disjoint, in increasing order.
  [[nodiscard]] std::span<const Segment> segments() const noexcept { return segments_; }

 private:
  std::vector<Pool> pools_;
  std::vector<std::int64_t> sizes_;
  std::vector<PoolOverlap> overlaps_;
  std::vector<base::Error> left_out_;
  std::vector<Segment> segments_;
};

}  // namespace collector
