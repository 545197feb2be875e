// What a read of dhcpd's configuration yields: its address pools, in file order, the failover peers it
// declares, the fixed addresses of its host declarations per subnet, and the files it read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ip_address.hpp"
#include "dhcpconf/file_stamp.hpp"

namespace dhcpconf {

enum class RangeKind {
  kV4,           // range [dynamic-bootp] LOW [HIGH];
  kV6,           // range6 LOW HIGH;  range6 PREFIX/LEN;
  kV6Temporary,  // range6 PREFIX/LEN temporary;  range6 PREFIX temporary; (a /64)
  kV6Prefix,     // prefix6 LOW HIGH /LEN;  prefixes of delegated_length bits between LOW and HIGH
};

struct Range {
  RangeKind kind = RangeKind::kV4;
  // Both ends, inclusive, in canonical text (dotted decimal; RFC 5952 for IPv6) and parsed. A range written
  // high-to-low is stored low-to-high, as dhcpd takes it; a single-address range has first == last; a
  // PREFIX/LEN range spans its whole block. Addresses of the IPv6 kinds have is_v4 unset, even when they
  // happen to be IPv4-mapped.
  std::string first;
  std::string last;
  base::IPAddress low;
  base::IPAddress high;
  int prefix_length = -1;    // range6 PREFIX/LEN (and PREFIX temporary, 64): LEN; else -1
  int delegated_length = 0;  // prefix6: the length of each delegated prefix; else 0
  bool dynamic_bootp = false;
  std::string file;  // where the statement stands
  int line = 0;
};

// "FIRST-LAST" (also for a single address), "PREFIX/LEN" for range6 PREFIX/LEN, "FIRST-LAST /LEN" for prefix6.
[[nodiscard]] std::string RangeText(const Range& range);

// What a pool hands out, as dhcpd types its pools: IPv4 addresses, or for dhcpd -6 addresses (ia-na),
// temporary addresses (ia-ta) or delegated prefixes (ia-pd).
enum class PoolType { kV4, kNa, kTa, kPd };

// "ipv4", "na", "ta", "pd"
[[nodiscard]] std::string_view PoolTypeName(PoolType type) noexcept;

struct Pool {
  // Unique within one read among the pools that count addresses (kV4, kNa, kTa), and among the prefix pools;
  // an address pool and a prefix pool of one declaration share it. See read.hpp for how pools are named.
  std::string name;
  // The shared-network's declared name; for a subnet outside any shared-network, the subnet in CIDR form.
  std::string shared_network;
  // The subnet in CIDR form ("10.0.0.0/24", "2001:db8::/64"), or empty for a shared-network-level pool whose
  // ranges do not all fall inside one subnet of its shared-network.
  std::string subnet;
  PoolType type = PoolType::kV4;
  std::vector<Range> ranges;  // never empty, all of the pool's type
  // The failover peer the pool is served with (its own `failover peer` statement, else its shared-network's),
  // as dhcpd assigns it; empty: none.
  std::string failover_peer;
  // The pool's permit lines ("allow members of \"voip\"", "deny dynamic bootp clients") in file order, one
  // blank between words, keywords in lower case; for a subnet's direct ranges the permit dhcpd gives the pool
  // it makes of them.
  std::vector<std::string> permits;
  std::string file;  // where the pool block begins, or the first range of a subnet's direct ranges
  int line = 0;
};

// A `failover peer "NAME" { ... }` declaration: this server's side of the pair.
struct FailoverPeerDecl {
  enum class Role { kUnknown, kPrimary, kSecondary };
  std::string name;
  Role role = Role::kUnknown;
  std::optional<std::int64_t> mclt;  // seconds; the primary must name it
  std::string file;
  int line = 0;
};

// The fixed addresses (`fixed-address`, `fixed-address6` of host declarations) that lie in one declared subnet.
struct SubnetFixedAddresses {
  std::string subnet;          // CIDR form
  std::string shared_network;  // as for pools
  std::int64_t count = 0;      // distinct addresses
};

struct Snapshot {
  std::vector<Pool> pools;
  std::vector<FailoverPeerDecl> failover_peers;  // in declaration order
  // One entry per declared subnet (zero included), in declaration order. Host addresses written as host names,
  // and those in no declared subnet, count nowhere.
  std::vector<SubnetFixedAddresses> fixed_addresses;
  // Every file read, the main one first, each once.
  std::vector<FileStamp> files;

  // Whether any file read has changed since (one stat each).
  [[nodiscard]] bool Changed() const { return AnyChanged(files); }
};

}  // namespace dhcpconf
