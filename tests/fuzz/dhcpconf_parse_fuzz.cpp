// Arbitrary bytes as dhcpd.conf and two files it may include (the input split at lines "%%"), read from
// memory: every input ends in pools that hold together or in an error of the documented shape, never a
// crash, a leak or a hang, and never an error that quotes the files' content.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "dhcpconf/address_text.hpp"
#include "dhcpconf/memory_source.hpp"
#include "dhcpconf/read.hpp"

namespace {

// The detail is printed with an explicit length, so a string_view that is not NUL-terminated
// prints safely.
[[noreturn]] void Broken(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "invariant broken: %s %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// The first name is the file that is read; the others exist only as include targets when the input
// provides them.
constexpr std::string_view kNames[] = {"dhcpd.conf", "a.conf", "b.conf"};

// What an error may say after "FILE:LINE: [KEYWORD: ]": only texts of the reader's own.
constexpr std::string_view kEndings[] = {"missing ';'",
                                         "missing '}'",
                                         "unexpected '}'",
                                         "unterminated string",
                                         "bad address",
                                         "bad netmask",
                                         "bad prefix length",
                                         "bad file name",
                                         "expected '{'",
                                         "expected '/'",
                                         "expected 'netmask'",
                                         "expected a name",
                                         "expected an address",
                                         "expected a netmask",
                                         "expected a quoted file name",
                                         "allowed only at top level",
                                         "allowed only at top level or in a shared-network",
                                         "allowed only in a subnet or shared-network",
                                         "allowed only in a subnet or pool",
                                         "address has bits set outside the netmask",
                                         "address has bits set past the prefix length",
                                         "pool name used twice (is a subnet or shared-network declared twice?)",
                                         "include loop: the file is already being read",
                                         "nested more than 8 deep",
                                         "more than 64 includes",
                                         "the files together are larger than 65536 bytes",
                                         ": no such file or directory",
                                         "bytes",
                                         "expected a peer name",
                                         "expected '{' or ';'",
                                         "expected 'peer'",
                                         "bad mclt",
                                         "peer declared twice",
                                         "bad permit"};

// Splits the error into FILE:LINE:, an optional keyword, and an ending that must be one of
// kEndings. For example, "a.conf:12: subnet: bad address" gives at=7, digits=9, keyword "subnet"
// and the ending "bad address".
void CheckError(const std::string& text) {
  // FILE:LINE:
  std::size_t at = std::string::npos;
  for (const std::string_view name : kNames) {
    // No name plus ':' is a prefix of another, so at most one name matches.
    if (text.starts_with(std::string(name) + ":")) at = name.size() + 1;
  }
  if (at == std::string::npos) Broken("error without a file", text);
  std::size_t digits = at;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // Requires at least one digit and then ": ". "dhcpd.conf:: x" fails here.
  if (digits == at || text.compare(digits, 2, ": ") != 0) Broken("error without a line", text);
  std::string_view rest = std::string_view(text).substr(digits + 2);
  // An include's failure names the file it could not read, which is a path, not content.
  if (rest.starts_with("include: open ") || rest.starts_with("include: read ")) return;
  // KEYWORD: a dhcpd keyword, never an arbitrary word.
  if (const std::size_t colon = rest.find(": "); colon != std::string_view::npos && colon <= 26) {
    // A colon within the first 26 characters marks a keyword, which may hold only lowercase
    // letters, digits and '-'.
    for (const char c : rest.substr(0, colon)) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) Broken("odd keyword", text);
    }
    // Drops the keyword and its ": ", so that only the ending is compared.
    rest.remove_prefix(colon + 2);
  }
  for (const std::string_view ending : kEndings) {
    // Only an exact match passes, so an error that carries any text from the files fails.
    if (rest == ending) return;
  }
  Broken("unknown error text", text);
}

// Checks that a successful read produced pools, failover peers and fixed-address counts that fit
// together.
void CheckPools(const dhcpconf::Snapshot& snap) {
  // Names are unique among address pools and among prefix pools; each pool's ranges are of its type.
  std::set<std::pair<std::string, bool>> names;
  // Indexed by the numeric value of RangeKind, so the order must follow its enumerators.
  constexpr dhcpconf::PoolType kTypeOf[] = {dhcpconf::PoolType::kV4, dhcpconf::PoolType::kNa, dhcpconf::PoolType::kTa,
                                            dhcpconf::PoolType::kPd};
  for (const dhcpconf::Pool& p : snap.pools) {
    // The key pairs the name with whether the pool is a prefix pool, so one address pool and one
    // prefix pool may share a name.
    if (p.name.empty() || !names.emplace(p.name, p.type == dhcpconf::PoolType::kPd).second) Broken("pool name", p.name);
    if (p.ranges.empty() || p.shared_network.empty() || p.line < 1) Broken("pool", p.name);
    if (p.type != dhcpconf::PoolType::kV4 && !p.failover_peer.empty()) Broken("failover on a DHCPv6 pool", p.name);
    for (const dhcpconf::Range& r : p.ranges) {
      // Each range must be of the pool's own type; a v4 range in an NA pool fails.
      if (kTypeOf[static_cast<std::size_t>(r.kind)] != p.type) Broken("range of another type", p.name);
      const bool v4 = r.kind == dhcpconf::RangeKind::kV4;
      if (r.low.is_v4 != v4 || r.high.is_v4 != v4) Broken("range family", p.name);
      if (r.high.bytes < r.low.bytes) Broken("range order", p.name);
      // The stored texts must be exactly what AddressText produces from the parsed bytes.
      if (r.first != dhcpconf::AddressText(r.low) || r.last != dhcpconf::AddressText(r.high)) Broken("range text");
      if (r.line < 1 || r.prefix_length < -1 || r.prefix_length > 128) Broken("range fields", p.name);
      // Only prefix ranges, and all of them, carry a delegated length above zero.
      if ((r.kind == dhcpconf::RangeKind::kV6Prefix) != (r.delegated_length > 0)) Broken("delegated length");
      if (r.dynamic_bootp && !v4) Broken("dynamic-bootp on an IPv6 range");
    }
  }
  std::set<std::string> peers;
  for (const dhcpconf::FailoverPeerDecl& d : snap.failover_peers) {
    // Peer names must be non-empty and unique, and each peer must have a line number.
    if (d.name.empty() || !peers.insert(d.name).second || d.line < 1) Broken("failover peer", d.name);
  }
  std::set<std::string> subnets;
  for (const dhcpconf::SubnetFixedAddresses& f : snap.fixed_addresses) {
    // There is one entry per subnet and no negative count.
    if (!subnets.insert(f.subnet).second || f.count < 0 || f.shared_network.empty())
      Broken("fixed addresses", f.subnet);
  }
  // The first file listed must be the main file.
  if (snap.files.empty() || snap.files.front().path != kNames[0]) Broken("files");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  dhcpconf::MemorySource source;
  std::size_t from = 0;
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    // The last name takes the rest of the input. For "x\n%%\ny", dhcpd.conf gets "x" and a.conf
    // gets "y" (the 4-byte separator is skipped), and b.conf is never created, so an include of it
    // fails.
    const std::size_t cut = i + 1 < std::size(kNames) ? input.find("\n%%\n", from) : std::string_view::npos;
    source.Put(std::string(kNames[i]),
               std::string(input.substr(from, cut == std::string_view::npos ? cut : cut - from)));
    if (cut == std::string_view::npos) break;
    from = cut + 4;
  }
  // These limits match the figures in kEndings, so the error for each one is recognised.
  dhcpconf::Limits limits;
  limits.max_include_depth = 8;
  limits.max_includes = 64;
  limits.max_total_bytes = 65536;
  const auto snap = dhcpconf::Read(source, std::string(kNames[0]), limits);
  if (snap) {
    CheckPools(*snap);
  } else {
    // Every failure must have the documented shape; any other text aborts.
    CheckError(snap.error().text());
  }
  return 0;
}
