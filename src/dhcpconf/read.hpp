// Reads ISC dhcpd's own configuration file (and what it includes) for its address pools, its failover peers and
// the fixed addresses of its hosts.
//
// Read:   shared-network NAME { ... }    subnet A netmask M { ... }    subnet6 PREFIX/LEN { ... }
//         pool { ... }   pool6 { ... }   group [NAME] { ... } (transparent)   include "FILE";
//         range [dynamic-bootp] LOW [HIGH];   range6 LOW HIGH [temporary];   range6 PREFIX/LEN [temporary];
//         range6 ADDRESS;   range6 PREFIX temporary; (a /64)   prefix6 LOW HIGH /LEN;
//         failover peer "NAME" { primary|secondary; mclt N; ... }   failover peer "NAME";   no failover peer;
//         allow ...; deny ...; (in a pool: its permit lines)   host NAME { fixed-address A, ...; fixed-address6 A; }
// Keywords match in any case, as dhcpd's do. Every other statement is skipped to its ';', and every other block
// (class, subclass, on, if, key, ...) is skipped to its closing brace without being looked at, with '#'
// comments and quoted strings (a ';', '{', '}' or '#' inside quotes is text) honoured. Statements inside a
// shared-network, subnet or pool that are not ranges do not change the pools.
//
// Pools, as dhcpd forms them: each pool block, and the ranges written directly in a subnet, is one declaration,
// and a declaration makes one pool per type of what it hands out: IPv4 addresses, dhcpd -6's addresses (range6),
// temporary addresses (range6 ... temporary) and delegated prefixes (prefix6). A subnet's direct `range
// dynamic-bootp` ranges make a pool of their own beside its plain ones (dhcpd opens the first to every client and
// closes the second to BOOTP clients); inside a pool block they are the block's.
//
// Pool names:
//   - A subnet with one declaration: the subnet in CIDR form ("10.0.0.0/24", "2001:db8::/64"). The ranges
//     written directly in a subnet count as one declaration.
//   - A subnet with several: the pool blocks are "CIDR/pool1", "CIDR/pool2", ... in file order, and the subnet's
//     direct ranges (if any) are "CIDR/pool0". Block numbers therefore do not move when direct ranges are added
//     or removed, wherever they stand.
//   - A pool at shared-network level: "NAME/pool1", "NAME/pool2", ... in file order, counted per name.
//   - Within a declaration of several kinds of addresses the plain ones take its name, the BOOTP ones the name
//     and "/bootp", the temporary ones the name and "/temporary"; a declaration of one kind gives it its name.
//     Its delegated prefixes take its name too (they are published in families of their own).
//   - Pools without ranges are left out and take no number; a subnet or shared-network without pools yields
//     nothing. Two pools with one name (the same subnet declared twice) are an error.
// The pool's shared_network is the enclosing shared-network's name, else the subnet's CIDR. A shared-network
// level pool's subnet is the one subnet of that shared-network holding all its address ranges, else empty.
//
// Failover: a pool block is served with the peer its own `failover peer "NAME";` names, else the one its
// shared-network names (by reference or by declaring the peer inside it) before the block opens; `no failover
// peer;` clears it. The ranges written directly in a subnet have no peer, as in dhcpd.
//
// Checked: addresses (IPv4 for range, IPv6 for range6 and prefix6), netmasks (contiguous), prefix lengths,
// subnet addresses with bits set past the mask, braces, quotes, missing ';', a failover peer declared twice, and
// declarations where they cannot stand: a pool outside a subnet or shared-network, a range outside a subnet or
// pool, a subnet inside a subnet or pool, a shared-network inside another declaration. A range that does not lie
// in its subnet is not checked.
//
// Includes: a relative path is taken relative to the directory of the file that includes it, not the working
// directory (dhcpd uses its own working directory; an exporter does not run where dhcpd does). The included
// file is read as if it stood in place of the include statement, but its braces must balance on their own, as
// dhcpd requires. Including a file that is already being read is an error (an include loop); including one
// file twice elsewhere is not.
//
// Bounds: only regular files are read (a device such as /dev/zero, a FIFO or a directory is an error), each at
// most Limits::max_file_bytes, all of them together at most max_total_bytes, includes nested at most
// max_include_depth deep and at most max_includes include statements followed in one read.
//
// Errors read "FILE:LINE: KEYWORD: what" ("/etc/dhcp/dhcpd.conf:12: range: bad address"). The file may hold
// keys and secrets: an error never quotes the file's content, only its path, the line and the keyword, and the
// keyword only when it is one of dhcpd's own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "dhcpconf/file_stamp.hpp"
#include "dhcpconf/pools.hpp"
#include "dhcpconf/source.hpp"

namespace dhcpconf {

struct Limits {
  std::size_t max_file_bytes = std::size_t{128} << 20;
  std::size_t max_total_bytes = std::size_t{512} << 20;
  int max_include_depth = 16;
  int max_includes = 4096;
};

// Reads the file at `path` from disk. When files_seen is given it receives every file the read looked at,
// also when it fails (a missing include gives a stamp with exists unset): a caller that keeps the last good
// pools waits until AnyChanged(*files_seen) before it tries again, instead of failing on every scrape.
[[nodiscard]] base::Result<Snapshot> Read(const std::string& path, const Limits& limits = {},
                                          std::vector<FileStamp>* files_seen = nullptr);

// The same, with file contents from `source`.
[[nodiscard]] base::Result<Snapshot> Read(Source& source, const std::string& path, const Limits& limits = {},
                                          std::vector<FileStamp>* files_seen = nullptr);

}  // namespace dhcpconf
