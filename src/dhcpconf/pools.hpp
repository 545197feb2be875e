// What a read of dhcpd's configuration yields: its address pools, in file order, and the files it read.
#pragma once

#include <string>
#include <vector>

#include "base/ip_address.hpp"
#include "dhcpconf/file_stamp.hpp"

namespace dhcpconf {

enum class RangeKind {
  kV4,           // range [dynamic-bootp] LOW [HIGH];
  kV6,           // range6 LOW HIGH;  range6 PREFIX/LEN;
  kV6Temporary,  // range6 ... temporary;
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
  int prefix_length = -1;    // range6 PREFIX/LEN: LEN; else -1
  int delegated_length = 0;  // prefix6: the length of each delegated prefix; else 0
  bool dynamic_bootp = false;
  std::string file;  // where the statement stands
  int line = 0;
};

// "FIRST-LAST" (also for a single address), "PREFIX/LEN" for range6 PREFIX/LEN, "FIRST-LAST /LEN" for prefix6.
[[nodiscard]] std::string RangeText(const Range& range);

struct Pool {
  // Unique within one read. See read.hpp for how pools are named and numbered.
  std::string name;
  // The shared-network's declared name; for a subnet outside any shared-network, the subnet in CIDR form.
  std::string shared_network;
  // The subnet in CIDR form ("10.0.0.0/24", "2001:db8::/64"), or empty for a shared-network-level pool whose
  // ranges do not all fall inside one subnet of its shared-network.
  std::string subnet;
  std::vector<Range> ranges;  // never empty; may mix kinds (a subnet6 with range6 and prefix6 statements)
  std::string file;  // where the pool block begins, or the first range of a subnet's direct ranges
  int line = 0;
};

struct Snapshot {
  std::vector<Pool> pools;
  // Every file read, the main one first, each once.
  std::vector<FileStamp> files;

  // Whether any file read has changed since (one stat each).
  [[nodiscard]] bool Changed() const { return AnyChanged(files); }
};

}  // namespace dhcpconf
