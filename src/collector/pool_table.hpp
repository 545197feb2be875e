// Address pools: their definitions as the sources give them, the checks on them, and the table that
// says in which pool each address counts. A pool hands out one type of thing, as dhcpd types its
// pools: IPv4 addresses, or for dhcpd -6 addresses (ia-na), temporary addresses (ia-ta) or delegated
// prefixes (ia-pd). Pools come in order of precedence: an address inside several pools of its type
// counts in the first of them only, so a pool's size is the number of addresses of its ranges that
// no earlier pool of its type (and no earlier range of its own) has taken, and its addresses by state
// always add up to that size. Delegated prefixes follow the same rule, prefix by prefix. The table
// also holds the failover peers declared where the pools were (dhcpd.conf).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "collector/failover.hpp"

namespace collector {

enum class PoolSource : std::uint8_t { kConfig, kOption, kDhcpdConf };

// "config", "option", "dhcpd_conf"
[[nodiscard]] std::string_view SourceName(PoolSource source) noexcept;

enum class PoolType : std::uint8_t { kV4, kNa, kTa, kPd };

// "ipv4", "na", "ta", "pd"
[[nodiscard]] std::string_view PoolTypeName(PoolType type) noexcept;

// A pool as a source declares it: IPv4 or IPv6 address ranges, delegated prefixes, or both (an address
// pool and a prefix pool of one name).
struct PoolDefinition {
  std::string name;
  std::string shared_network;       // empty: the subnet, else the name
  std::string subnet;               // optional; a CIDR block, shown only
  std::vector<std::string> ranges;  // IPv4 or IPv6 "FIRST-LAST" (blanks around the dash allowed) or "ADDRESS/PREFIX"
  PoolSource source = PoolSource::kConfig;
  std::vector<std::string> prefixes = {};  // delegated: "PREFIX/LEN /DELEGATED" or "FIRST-LAST /DELEGATED"
  bool temporary = false;                  // the IPv6 ranges hand out temporary addresses (ia-ta)
  std::string failover_peer = {};          // IPv4: the failover peer the pool is served with; empty: none
  std::vector<std::string> permits = {};   // its permit lines, shown only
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

// An IPv6 address as one number, so that ranges compare and subtract as IPv4 ones do.
using V6Number = unsigned __int128;

[[nodiscard]] V6Number V6NumberOf(const std::array<std::uint8_t, 16>& bytes) noexcept;
// As dhcpd writes it (RFC 5952).
[[nodiscard]] std::string V6Text(V6Number address);

// Both ends included; first <= last. A range may hold 2^128 addresses, so sizes are floats: exact
// up to 2^53, and the nearest float beyond (a /64 temporary range holds 2^64).
struct V6Range {
  V6Number first = 0;
  V6Number last = 0;

  [[nodiscard]] double size() const noexcept { return static_cast<double>(last - first) + 1.0; }
  friend bool operator==(const V6Range&, const V6Range&) = default;
};

// "2001:db8::100-2001:db8::1ff" or "2001:db8:0:1::/64"; errors as ParseAddressRange's, with "not an
// IPv6 range" for IPv4 text.
[[nodiscard]] base::Result<V6Range> ParseV6Range(std::string_view text);

// The prefixes of `length` bits from the one holding first to the one holding last, both included:
// what dhcpd delegates from `prefix6 FIRST LAST /LENGTH;`.
struct PrefixRange {
  V6Number first = 0;  // the first prefix's address (the bits past length clear)
  V6Number last = 0;   // the last prefix's address
  std::uint8_t length = 0;

  [[nodiscard]] double count() const noexcept { return static_cast<double>((last - first) >> (128 - length)) + 1.0; }
  friend bool operator==(const PrefixRange&, const PrefixRange&) = default;
};

// "2001:db8:8000::/40 /56" (every /56 of the /40) or "2001:db8:6100::-2001:db8:6100:f00:: /56" (the
// first and the last prefix). Fails with `prefix range "TEXT": REASON`, the reason one of the
// range's, "no delegated length" (no blank and "/LEN" at the end), "bad delegated length" (not 1 to
// 128), "delegated length shorter than the block".
[[nodiscard]] base::Result<PrefixRange> ParsePrefixRange(std::string_view text);

// The prefixes of `length` bits (1 to 128) from the one holding first to the one holding last, both
// included (first <= last).
[[nodiscard]] PrefixRange PrefixesBetween(V6Number first, V6Number last, std::uint8_t length) noexcept;

// A checked pool, of one type.
struct Pool {
  std::string name;
  std::string shared_network;  // filled in from the subnet or the name when not given
  std::string subnet;
  std::vector<std::string> range_texts;  // as given (a prefix pool's delegated ranges)
  std::vector<AddressRange> ranges;      // kV4: parsed, in the order given
  PoolSource source = PoolSource::kConfig;
  std::vector<V6Range> v6_ranges;     // kNa, kTa: parsed, in the order given
  std::vector<PrefixRange> prefixes;  // kPd: parsed, in the order given
  PoolType type = PoolType::kV4;
  std::string failover_peer;  // as declared; empty: none
  std::vector<std::string> permits;

  // Whether the pool counts addresses (published in the address-pool families) rather than prefixes.
  [[nodiscard]] bool HasAddresses() const noexcept { return type != PoolType::kPd; }
  [[nodiscard]] bool HasPrefixes() const noexcept { return type == PoolType::kPd; }
};

// Checks a definition: its address pool (IPv4, or IPv6 of the definition's kind), then its prefix
// pool, each when it has ranges of that kind. Fails with `pool "NAME": ...` for a bad range (the
// range's error), a bad subnet, no name, no ranges (nor prefixes), IPv4 ranges beside IPv6 ones or
// prefixes ("IPv4 and IPv6 ranges in one pool": one name cannot stand for both in the pool
// families), or temporary IPv4 ranges ("temporary addresses are IPv6").
[[nodiscard]] base::Result<std::vector<Pool>> CheckPool(PoolDefinition definition);

// A pool whose ranges are values already, read and checked where they were written (dhcpd.conf's):
// `pool` brings its type, its ranges of that type and their texts, `labels` its name, shared network,
// subnet, source, failover peer and permits (its ranges and prefixes are not looked at). The labels
// are filled in as CheckPool fills them.
[[nodiscard]] Pool WithLabels(Pool pool, const PoolDefinition& labels);

// Addresses (or delegated prefixes) that two pools of one type both claim, reported once for each
// pair of pools (a pool whose own ranges overlap is paired with itself); they count in the earlier one.
struct PoolOverlap {
  std::string earlier;
  std::string later;
  // The first stretch of shared ones found: "10.0.0.15-10.0.0.19", "2001:db8::1-2001:db8::9",
  // "2001:db8:100::/56-2001:db8:100:ff00::/56".
  std::string addresses;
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
  struct V6Segment {
    V6Number first;
    V6Number last;
    std::uint32_t pool;
    friend bool operator==(const V6Segment&, const V6Segment&) = default;
  };
  // Delegated prefixes of one length, by number: a prefix's address shifted right by 128 - length.
  struct PrefixSegment {
    std::uint8_t length;
    V6Number first;
    V6Number last;
    std::uint32_t pool;
    friend bool operator==(const PrefixSegment&, const PrefixSegment&) = default;
  };
  // What the lookups give for an address or prefix in no pool.
  static constexpr std::uint32_t kNoPool = UINT32_MAX;

  PoolTable() = default;
  // Pools in order of precedence, and the failover peers declared where they were. A pool whose
  // name an earlier pool that counts the same (addresses, or prefixes) already has is left out: its
  // series could not be told apart.
  explicit PoolTable(std::vector<Pool> pools, std::vector<FailoverPeerConfig> peers = {});

  [[nodiscard]] const std::vector<Pool>& pools() const noexcept { return pools_; }
  [[nodiscard]] const std::vector<FailoverPeerConfig>& failover_peers() const noexcept { return peers_; }
  [[nodiscard]] bool empty() const noexcept { return pools_.empty(); }
  // Whether any pool counts IPv4 addresses.
  [[nodiscard]] bool has_v4() const noexcept { return has_v4_; }
  // IPv4 addresses that count in pools()[i].
  [[nodiscard]] std::int64_t size(std::size_t i) const noexcept { return sizes_[i]; }
  // IPv6 addresses (of an ia-na or ia-ta pool), and delegated prefixes, that count in pools()[i].
  [[nodiscard]] double v6_size(std::size_t i) const noexcept { return v6_sizes_[i]; }
  [[nodiscard]] double prefix_count(std::size_t i) const noexcept { return prefix_counts_[i]; }
  [[nodiscard]] const std::vector<PoolOverlap>& overlaps() const noexcept { return overlaps_; }
  // One error for each pool left out: `pool "NAME" (SOURCE) left out: the name is taken by a pool from SOURCE`.
  [[nodiscard]] const std::vector<base::Error>& left_out() const noexcept { return left_out_; }
  // Disjoint, in increasing order.
  [[nodiscard]] std::span<const Segment> segments() const noexcept { return segments_; }
  // Of the ia-na pools (kNa) or the ia-ta pools (kTa).
  [[nodiscard]] std::span<const V6Segment> v6_segments(PoolType type) const noexcept {
    return v6_[type == PoolType::kTa].segments;
  }
  // By length, then disjoint and in increasing order.
  [[nodiscard]] std::span<const PrefixSegment> prefix_segments() const noexcept { return prefix_segments_; }

  // The pool of a type (kNa or kTa) an IPv6 address counts in, or kNoPool: a binary search.
  [[nodiscard]] std::uint32_t V6PoolOf(PoolType type, V6Number address) const noexcept;
  // The pool a delegated prefix (its address and length) counts in, or kNoPool: a binary search.
  [[nodiscard]] std::uint32_t PrefixPoolOf(V6Number address, std::uint8_t length) const noexcept;

 private:
  // The segments of one IPv6 address type.
  struct V6Segments {
    std::vector<V6Segment> segments;
    std::vector<V6Number> starts;  // the segments' first addresses: a third of the memory to search
  };

  std::vector<Pool> pools_;
  std::vector<FailoverPeerConfig> peers_;
  std::vector<std::int64_t> sizes_;
  std::vector<double> v6_sizes_;
  std::vector<double> prefix_counts_;
  std::vector<PoolOverlap> overlaps_;
  std::vector<base::Error> left_out_;
  std::vector<Segment> segments_;
  bool has_v4_ = false;
  std::array<V6Segments, 2> v6_;  // ia-na, ia-ta
  std::vector<PrefixSegment> prefix_segments_;
};

}  // namespace collector
