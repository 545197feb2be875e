/*
 * Parses the text of IPv4, IPv6 and delegated-prefix ranges into numbers, checks and labels pools,
 * and builds PoolTable's lookup segments. The constructor feeds each pool's ranges, in order, into
 * one Claims map per address type (or per delegated length). That map splits every range into
 * stretches new to this pool and stretches an earlier claim already holds: new stretches add to
 * the pool's size, shared ones become overlap reports. Once all pools are in, the stretches are
 * flattened into sorted segment vectors that V6PoolOf and PrefixPoolOf binary-search.
 */
#include "collector/pool_table.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "base/ip_address.hpp"
#include "base/quote.hpp"
#include "base/text.hpp"

namespace collector {
namespace {

std::string_view TrimBlanks(std::string_view s) noexcept { return base::Trim(s, " \t"); }

// The message quotes the text as the caller gave it, untrimmed.
base::Result<AddressRange> RangeError(std::string_view text, std::string_view reason) {
  return base::Fail(fmt::format("range {}: {}", base::Quote(text), reason));
}

// An IPv6 address written with a colon (an IPv4-mapped one is taken as the IPv6 address it is).
std::optional<V6Number> ParseV6(std::string_view text) {
  if (text.find(':') == std::string_view::npos) return std::nullopt;
  const auto address = base::ParseIP(text);
  if (!address) return std::nullopt;
  return V6NumberOf(address->bytes);
}

// 0 to max in decimal, at most three digits.
std::optional<int> ParseLength(std::string_view digits, int max) {
  // At most three digits keeps n below 1000, so it cannot overflow before the max check; empty
  // text or a sign such as "+5" fails.
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  int n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > max) return std::nullopt;
  return n;
}

// The addresses past a prefix of `length` bits.
V6Number HostMask(int length) noexcept { return length == 0 ? ~V6Number{0} : (V6Number{1} << (128 - length)) - 1; }

// A range's text, without the wrapping; the error's reason alone.
base::Result<V6Range> V6RangeOf(std::string_view t) {
  // CIDR form must have no host bits: "2001:db8::/120" has host mask 0xFF and gives 2001:db8::
  // through 2001:db8::ff, while "2001:db8::1/120" fails.
  if (const std::size_t slash = t.find('/'); slash != std::string_view::npos) {
    const auto address = ParseV6(t.substr(0, slash));
    const auto length = ParseLength(t.substr(slash + 1), 128);
    if (!address || !length) return base::Fail("bad CIDR block");
    const V6Number host = HostMask(*length);
    if ((*address & host) != 0) return base::Fail("bits set past the prefix");
    return V6Range{*address, *address | host};
  }
  // Otherwise the text must be FIRST-LAST, split at the first dash, with blanks trimmed on each
  // side.
  const std::size_t dash = t.find('-');
  if (dash == std::string_view::npos) return base::Fail("bad address");
  const auto first = ParseV6(TrimBlanks(t.substr(0, dash)));
  const auto last = ParseV6(TrimBlanks(t.substr(dash + 1)));
  if (!first || !last) return base::Fail("bad address");
  if (*first > *last) return base::Fail("first address after last");
  return V6Range{*first, *last};
}

// Stretches of numbers (addresses, or prefixes by number) claimed by pools in order of precedence.
template <class Number>
class Claims {
 public:
  // Claims [first, last] for pool: each stretch that no earlier claim holds goes to it (took(first,
  // last)); each stretch that one does stays with that claim's pool (shared(owner, first, last)).
  template <class Took, class Shared>
  void Claim(Number first, Number last, std::uint32_t pool, Took took, Shared shared) {
    // Finds the first held stretch that can reach first: the one after first, or its predecessor
    // when that one ends at or after first. With [10,20] held and first 15, upper_bound lands
    // after [10,20] and the step back returns to it.
    auto it = taken_.upper_bound(first);
    if (it != taken_.begin() && std::prev(it)->second.first >= first) --it;
    Number next = first;  // the first number not yet looked at
    for (; it != taken_.end() && it->first <= last; ++it) {
      const Number t_first = it->first;
      const Number t_last = it->second.first;
      // A gap before this held stretch goes to the new pool and is recorded in taken_, so later
      // claims see it as held.
      if (t_first > next) {
        taken_.emplace(next, std::make_pair(t_first - 1, pool));
        took(next, t_first - 1);
      }
      // Only the part inside [first, last] is reported; the earlier owner keeps it. When the owner
      // is this same pool, its own ranges overlap.
      shared(it->second.second, std::max(t_first, first), std::min(t_last, last));
      // Stops before next could wrap past the highest number.
      if (t_last >= last) return;
      // t_last is below last here, so adding one cannot wrap.
      next = t_last + 1;
    }
    // What remains after the last held stretch, or the whole range when none overlapped, goes to
    // the pool. Example: with [10,20] held, claiming [5,25] gives took(5,9), shared(owner,10,20),
    // took(21,25); taken_ stays disjoint.
    taken_.emplace(next, std::make_pair(last, pool));
    took(next, last);
  }

  // Every claimed stretch in increasing order: f(first, last, pool).
  template <class F>
  void ForEach(F f) const {
    for (const auto& [first, rest] : taken_) f(first, rest.first, rest.second);
  }

 private:
  // Keyed by first number, so the map keeps the disjoint stretches sorted and ForEach yields them
  // in increasing order.
  std::map<Number, std::pair<Number, std::uint32_t>> taken_;  // by first: last and pool
};

std::string V4Text(std::uint32_t a) {
  // The most significant byte comes first: 0x0A000001 prints as 10.0.0.1.
  return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

std::string PrefixText(V6Number number, std::uint8_t length) {
  // A prefix number is shifted back into place to give its address, then written with its length.
  return fmt::format("{}/{}", V6Text(number << (128 - length)), length);
}

}  // namespace

V6Number V6NumberOf(const std::array<std::uint8_t, 16>& bytes) noexcept {
  V6Number n = 0;
  // Bytes are taken most significant first, in network order, so numeric order matches address
  // order.
  for (const std::uint8_t b : bytes) n = n << 8 | b;
  return n;
}

std::string V6Text(V6Number address) {
  std::array<std::uint8_t, 16> bytes{};
  // Fills from the last byte backwards, taking the low byte of what remains each time.
  for (std::size_t i = 16; i-- > 0;) {
    bytes[i] = static_cast<std::uint8_t>(address);
    address >>= 8;
  }
  char buf[INET6_ADDRSTRLEN];
  // An inet_ntop failure gives an empty string.
  if (::inet_ntop(AF_INET6, bytes.data(), buf, sizeof buf) == nullptr) return {};
  return buf;
}

std::string_view SourceName(PoolSource source) noexcept {
  switch (source) {
    case PoolSource::kConfig: return "config";
    case PoolSource::kOption: return "option";
    case PoolSource::kDhcpdConf: return "dhcpd_conf";
  }
  // Reached only for a value outside the enumerators.
  return "config";
}

std::string_view PoolTypeName(PoolType type) noexcept {
  switch (type) {
    case PoolType::kV4: return "ipv4";
    case PoolType::kNa: return "na";
    case PoolType::kTa: return "ta";
    case PoolType::kPd: return "pd";
  }
  return "ipv4";
}

base::Result<AddressRange> ParseAddressRange(std::string_view text) {
  const std::string_view t = TrimBlanks(text);
  // Any colon marks IPv6 text, rejected before any other check.
  if (t.find(':') != std::string_view::npos) return RangeError(text, "not an IPv4 range");
  if (const std::size_t slash = t.find('/'); slash != std::string_view::npos) {
    const auto address = base::ParseIPv4(t.substr(0, slash));
    const std::string_view digits = t.substr(slash + 1);
    int prefix = 0;
    // At most two digits, so prefix cannot overflow; the loop still runs over bad text, but ok
    // stays false and address is not dereferenced.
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

base::Result<V6Range> ParseV6Range(std::string_view text) {
  const std::string_view t = TrimBlanks(text);
  if (t.find(':') == std::string_view::npos) {
    return base::Fail(fmt::format("range {}: not an IPv6 range", base::Quote(text)));
  }
  auto range = V6RangeOf(t);
  // V6RangeOf gives the reason alone; the quoted original text is wrapped around it here.
  if (!range) return std::unexpected(base::Wrap(fmt::format("range {}", base::Quote(text)), range.error()));
  return range;
}

base::Result<PrefixRange> ParsePrefixRange(std::string_view text) {
  const auto fail = [&](std::string_view reason) -> base::Result<PrefixRange> {
    return base::Fail(fmt::format("prefix range {}: {}", base::Quote(text), reason));
  };
  const std::string_view t = TrimBlanks(text);
  // The delegated length follows the last slash, which must come after a blank so the block's own
  // slash is not taken for it: "2001:db8:8000::/40 /56" splits at the second slash, while
  // "2001:db8::/40" alone fails.
  const std::size_t slash = t.rfind('/');
  if (slash == std::string_view::npos || slash == 0 || (t[slash - 1] != ' ' && t[slash - 1] != '\t')) {
    return fail("no delegated length");
  }
  const auto length = ParseLength(t.substr(slash + 1), 128);
  // Zero is rejected, so later shifts by 128 - length stay below 128.
  if (!length || *length == 0) return fail("bad delegated length");
  const std::string_view block = TrimBlanks(t.substr(0, slash));
  if (block.find(':') == std::string_view::npos) return fail("not an IPv6 range");
  auto range = V6RangeOf(block);
  // The range's reason alone is placed under the prefix-range wrapper.
  if (!range) return fail(range.error().text());
  // A block written PREFIX/LEN must hold whole prefixes of the delegated length.
  if (const std::size_t cut = block.find('/'); cut != std::string_view::npos) {
    // The dereference holds because V6RangeOf already accepted this length. A /40 block delegated
    // as /32 fails; as /56 it holds 2^16 prefixes.
    if (*ParseLength(block.substr(cut + 1), 128) > *length) return fail("delegated length shorter than the block");
  }
  return PrefixesBetween(range->first, range->last, static_cast<std::uint8_t>(*length));
}

PrefixRange PrefixesBetween(V6Number first, V6Number last, std::uint8_t length) noexcept {
  const V6Number host = HostMask(length);
  // Clearing the host bits rounds each end down to the address of the prefix holding it: at length
  // 56, 2001:db8:6100:f00::1 becomes 2001:db8:6100:f00::.
  return PrefixRange{first & ~host, last & ~host, length};
}

base::Result<std::vector<Pool>> CheckPool(PoolDefinition d) {
  if (d.name.empty()) return base::Fail("a pool needs a name");
  const std::string quoted = base::Quote(d.name);
  // An empty subnet is allowed and left unchecked.
  if (!d.subnet.empty() && !base::ParseCIDR(d.subnet)) {
    return base::Fail(fmt::format("pool {}: subnet {}: bad CIDR block", quoted, base::Quote(d.subnet)));
  }
  if (d.ranges.empty() && d.prefixes.empty()) return base::Fail(fmt::format("pool {}: no ranges", quoted));
  Pool addresses;
  // Each range is sorted by whether it has a colon, so IPv4 and IPv6 ranges gather apart and the
  // mix check below sees both.
  for (const std::string& text : d.ranges) {
    if (text.find(':') != std::string::npos) {
      auto range = ParseV6Range(text);
      if (!range) return std::unexpected(base::Wrap(fmt::format("pool {}", quoted), range.error()));
      addresses.v6_ranges.push_back(*range);
    } else {
      auto range = ParseAddressRange(text);
      if (!range) return std::unexpected(base::Wrap(fmt::format("pool {}", quoted), range.error()));
      addresses.ranges.push_back(*range);
    }
  }
  Pool prefixes;
  for (const std::string& text : d.prefixes) {
    auto range = ParsePrefixRange(text);
    if (!range) return std::unexpected(base::Wrap(fmt::format("pool {}", quoted), range.error()));
    prefixes.prefixes.push_back(*range);
  }
  // IPv6 addresses beside prefixes are allowed and give two pools; only IPv4 mixed with either
  // fails.
  if (!addresses.ranges.empty() && (!addresses.v6_ranges.empty() || !prefixes.prefixes.empty())) {
    return base::Fail(fmt::format("pool {}: IPv4 and IPv6 ranges in one pool", quoted));
  }
  if (d.temporary && !addresses.ranges.empty()) {
    return base::Fail(fmt::format("pool {}: temporary addresses are IPv6", quoted));
  }
  // With no IPv4 ranges the address pool is ia-ta or ia-na by the temporary flag; if it holds no
  // ranges at all it is dropped below.
  addresses.type = !addresses.ranges.empty() ? PoolType::kV4 : d.temporary ? PoolType::kTa : PoolType::kNa;
  addresses.range_texts = std::move(d.ranges);
  prefixes.type = PoolType::kPd;
  prefixes.range_texts = std::move(d.prefixes);
  std::vector<Pool> out;
  // Only pools with range texts are returned: one or two, the address pool first.
  for (Pool* p : {&addresses, &prefixes}) {
    if (!p->range_texts.empty()) out.push_back(WithLabels(std::move(*p), d));
  }
  return out;
}

Pool WithLabels(Pool pool, const PoolDefinition& labels) {
  pool.name = labels.name;
  // Shared network falls back to the subnet, then to the name.
  pool.shared_network = !labels.shared_network.empty() ? labels.shared_network
                        : !labels.subnet.empty()       ? labels.subnet
                                                       : labels.name;
  pool.subnet = labels.subnet;
  pool.source = labels.source;
  // Only IPv4 pools take the labels' failover peer; other types keep the pool's own field.
  if (pool.type == PoolType::kV4) pool.failover_peer = labels.failover_peer;
  pool.permits = labels.permits;
  return pool;
}

PoolTable::PoolTable(std::vector<Pool> pools, std::vector<FailoverPeerConfig> peers) : peers_(std::move(peers)) {
  Claims<std::uint32_t> v4;
  std::array<Claims<V6Number>, 2> v6;                             // ia-na, ia-ta
  std::map<std::uint8_t, Claims<V6Number>> by_length;             // delegated prefixes by number, per length
  std::set<std::pair<std::uint32_t, std::uint32_t>> overlapping;  // pairs already reported
  // Address pools and prefix pools are published in families of their own: one name may serve one of each.
  std::map<std::pair<std::string, bool>, PoolSource, std::less<>> names;
  pools_.reserve(pools.size());
  for (Pool& pool : pools) {
    // The key pairs the name with whether the pool counts prefixes; a second pool with the same
    // key is left out and gets no index, size or segments.
    if (const auto [it, added] = names.try_emplace(std::pair(pool.name, pool.HasPrefixes()), pool.source); !added) {
      left_out_.emplace_back(fmt::format("pool {} ({}) left out: the name is taken by a pool from {}",
                                         base::Quote(pool.name), SourceName(pool.source), SourceName(it->second)));
      continue;
    }
    // The position this pool takes in pools_ once pushed.
    const auto index = static_cast<std::uint32_t>(pools_.size());
    const auto overlap = [&](std::uint32_t owner, auto describe) {
      // Each (owner, index) pair is reported once, for its first shared stretch; describe runs
      // only then. The owner may be this pool itself, not yet in pools_, so its own name stands
      // in.
      if (overlapping.emplace(owner, index).second) {
        overlaps_.push_back({pools_.size() > owner ? pools_[owner].name : pool.name, pool.name, describe()});
      }
    };
    std::int64_t size = 0;
    for (const AddressRange& r : pool.ranges) {
      // Only stretches no earlier claim holds add to size, so overlapping addresses count in the
      // earlier pool only.
      v4.Claim(
          r.first, r.last, index, [&](std::uint32_t f, std::uint32_t l) { size += std::int64_t{l} - f + 1; },
          [&](std::uint32_t owner, std::uint32_t f, std::uint32_t l) {
            overlap(owner, [&] { return V4Text(f) + "-" + V4Text(l); });
          });
    }
    has_v4_ = has_v4_ || pool.type == PoolType::kV4;
    double v6_size = 0;
    for (const V6Range& r : pool.v6_ranges) {
      // The bool index puts ia-ta pools at 1 and ia-na pools at 0.
      v6[pool.type == PoolType::kTa].Claim(
          r.first, r.last, index,
          [&](V6Number f, V6Number l) {
            v6_size += V6Range{f, l}.size();
          },
          [&](std::uint32_t owner, V6Number f, V6Number l) {
            overlap(owner, [&] { return V6Text(f) + "-" + V6Text(l); });
          });
    }
    double prefixes = 0;
    for (const PrefixRange& r : pool.prefixes) {
      // Each prefix becomes one number, its address shifted right by 128 - length, and prefixes of
      // one length are claimed only against each other.
      const int shift = 128 - r.length;
      by_length[r.length].Claim(
          r.first >> shift, r.last >> shift, index,
          [&](V6Number f, V6Number l) { prefixes += static_cast<double>(l - f) + 1.0; },
          [&](std::uint32_t owner, V6Number f, V6Number l) {
            overlap(owner, [&] { return PrefixText(f, r.length) + "-" + PrefixText(l, r.length); });
          });
    }
    pools_.push_back(std::move(pool));
    sizes_.push_back(size);
    v6_sizes_.push_back(v6_size);
    prefix_counts_.push_back(prefixes);
  }
  // The claimed stretches become sorted segments; the IPv6 ones also keep their starts in a
  // parallel vector for V6PoolOf's search.
  v4.ForEach([&](std::uint32_t f, std::uint32_t l, std::uint32_t p) { segments_.push_back({f, l, p}); });
  for (std::size_t t = 0; t < v6.size(); ++t) {
    v6[t].ForEach([&](V6Number f, V6Number l, std::uint32_t p) {
      v6_[t].segments.push_back({f, l, p});
      v6_[t].starts.push_back(f);
    });
  }
  // The map runs in increasing length, so prefix_segments_ is ordered by length, then by first, as
  // PrefixPoolOf's search requires.
  for (const auto& [length, claims] : by_length) {
    claims.ForEach([&](V6Number f, V6Number l, std::uint32_t p) { prefix_segments_.push_back({length, f, l, p}); });
  }
}

std::uint32_t PoolTable::V6PoolOf(PoolType type, V6Number address) const noexcept {
  const V6Segments& v = v6_[type == PoolType::kTa];
  // The last segment that begins at or before the address.
  const auto it = std::upper_bound(v.starts.begin(), v.starts.end(), address);
  // The address lies before every segment.
  if (it == v.starts.begin()) return kNoPool;
  const V6Segment& s = v.segments[static_cast<std::size_t>(it - v.starts.begin()) - 1];
  // Otherwise the address falls in a gap after that segment.
  return address <= s.last ? s.pool : kNoPool;
}

std::uint32_t PoolTable::PrefixPoolOf(V6Number address, std::uint8_t length) const noexcept {
  // Such lengths would shift by 128 or more, so they are answered as no pool.
  if (length == 0 || length > 128) return kNoPool;
  const V6Number number = address >> (128 - length);
  // The comparison orders by length, then by number, matching prefix_segments_; upper_bound finds
  // the first segment past (length, number).
  const auto it = std::upper_bound(prefix_segments_.begin(), prefix_segments_.end(), std::pair{length, number},
                                   [](const std::pair<std::uint8_t, V6Number>& k, const PrefixSegment& s) {
                                     return k.first != s.length ? k.first < s.length : k.second < s.first;
                                   });
  if (it == prefix_segments_.begin()) return kNoPool;
  const PrefixSegment& s = *std::prev(it);
  // The segment before may be of a shorter length or end before the number; both give kNoPool.
  return s.length == length && number <= s.last ? s.pool : kNoPool;
}

}  // namespace collector
