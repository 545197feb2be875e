#include "dhcpconf/pool_names.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "dhcpconf/address_text.hpp"

namespace dhcpconf {
namespace {

// The one subnet of the shared-network that holds every address range of the pool, or empty. Delegated
// prefixes usually lie outside the subnet6 they are declared in, so they do not decide.
std::string EnclosingSubnet(const Declarations& d, const SharedNetworkDecl& sn, const std::vector<Range>& ranges) {
  const SubnetDecl* found = nullptr;
  for (const Range& r : ranges) {
    if (r.kind == RangeKind::kV6Prefix) continue;
    const SubnetDecl* holder = nullptr;
    for (const int s : sn.subnets) {
      const SubnetDecl& subnet = d.subnets[static_cast<std::size_t>(s)];
      if (subnet.network.Contains(r.low) && subnet.network.Contains(r.high)) {
        holder = &subnet;
        break;
      }
    }
    if (holder == nullptr || (found != nullptr && found->cidr != holder->cidr)) return {};
    found = holder;
  }
  return found != nullptr ? found->cidr : std::string();
}

// The pools one declaration makes, in this order: IPv4 addresses; the BOOTP addresses of a subnet's direct
// ranges (dhcpd puts `range dynamic-bootp` there into a pool of its own, open to every client, and the plain
// ranges into one closed to BOOTP clients); addresses, temporary addresses and delegated prefixes of dhcpd -6.
enum Part : std::size_t { kPlain, kBootp, kNa, kTa, kPd, kParts };

Part PartOf(const Range& r, bool block) noexcept {
  switch (r.kind) {
    case RangeKind::kV4: return r.dynamic_bootp && !block ? kBootp : kPlain;
    case RangeKind::kV6: return kNa;
    case RangeKind::kV6Temporary: return kTa;
    case RangeKind::kV6Prefix: return kPd;
  }
  return kPlain;
}

constexpr std::array<PoolType, kParts> kTypes = {PoolType::kV4, PoolType::kV4, PoolType::kNa, PoolType::kTa,
                                                 PoolType::kPd};

}  // namespace

base::Result<std::vector<Pool>> NamePools(Declarations& d) {
  // Pools with ranges per subnet, and which number each block takes among its subnet's blocks.
  std::vector<int> pools_of_subnet(d.subnets.size(), 0);
  std::vector<int> number(d.pools.size(), 0);
  {
    std::vector<int> blocks_of_subnet(d.subnets.size(), 0);
    std::unordered_map<std::string, int> blocks_of_shared_network;
    for (std::size_t i = 0; i < d.pools.size(); ++i) {
      const PoolDecl& p = d.pools[i];
      if (p.ranges.empty()) continue;
      if (p.subnet >= 0) {
        const auto s = static_cast<std::size_t>(p.subnet);
        ++pools_of_subnet[s];
        if (p.block) number[i] = ++blocks_of_subnet[s];
      } else {
        number[i] = ++blocks_of_shared_network[d.shared_networks[static_cast<std::size_t>(p.shared_network)].name];
      }
    }
  }

  std::vector<Pool> out;
  // Address pools and prefix pools are published in families of their own, so one name may serve one of each.
  std::map<std::pair<std::string, bool>, int> names;
  for (std::size_t i = 0; i < d.pools.size(); ++i) {
    PoolDecl& p = d.pools[i];
    if (p.ranges.empty()) continue;
    std::string name, shared_network, subnet;
    if (p.subnet >= 0) {
      const SubnetDecl& s = d.subnets[static_cast<std::size_t>(p.subnet)];
      name = pools_of_subnet[static_cast<std::size_t>(p.subnet)] == 1 ? s.cidr
                                                                      : s.cidr + "/pool" + std::to_string(number[i]);
      shared_network =
          s.shared_network >= 0 ? d.shared_networks[static_cast<std::size_t>(s.shared_network)].name : s.cidr;
      subnet = s.cidr;
    } else {
      const SharedNetworkDecl& sn = d.shared_networks[static_cast<std::size_t>(p.shared_network)];
      name = sn.name + "/pool" + std::to_string(number[i]);
      shared_network = sn.name;
      subnet = EnclosingSubnet(d, sn, p.ranges);
    }
    std::array<std::vector<Range>, kParts> parts;
    for (Range& r : p.ranges) parts[PartOf(r, p.block)].push_back(std::move(r));
    // Of several kinds of addresses, the plain ones keep the name and the others are told apart by a suffix.
    const auto address_kinds =
        std::count_if(parts.begin(), parts.begin() + kPd, [](const auto& v) { return !v.empty(); });
    for (std::size_t k = 0; k < kParts; ++k) {
      if (parts[k].empty()) continue;
      Pool pool;
      pool.name = name;
      if (address_kinds > 1 && k == kBootp) pool.name += "/bootp";
      if (address_kinds > 1 && k == kTa) pool.name += "/temporary";
      pool.shared_network = shared_network;
      pool.subnet = subnet;
      pool.type = kTypes[k];
      pool.ranges = std::move(parts[k]);
      if (pool.type == PoolType::kV4) {
        if (p.block) {
          pool.failover_peer = p.failover_peer;
          pool.permits = p.permits;
        } else {
          // dhcpd's own permit lists for the pools it makes of direct ranges; it gives them no failover peer.
          pool.permits = {k == kBootp ? "allow all clients" : "deny dynamic bootp clients"};
        }
      } else if (p.block) {
        pool.permits = p.permits;
      }
      pool.file = p.file;
      pool.line = p.line;
      if (!names.emplace(std::pair(pool.name, pool.type == PoolType::kPd), 0).second) {
        return base::Fail(p.file + ":" + std::to_string(p.line) +
                          ": pool name used twice (is a subnet or shared-network declared twice?)");
      }
      out.push_back(std::move(pool));
    }
  }
  return out;
}

std::vector<SubnetFixedAddresses> CountFixedAddresses(const Declarations& d) {
  std::vector<SubnetFixedAddresses> out;
  std::unordered_map<std::string, std::size_t> by_cidr;
  // Per prefix length (IPv4 lengths counted over all 128 bits), the subnets by network address.
  std::map<int, std::map<std::array<std::uint8_t, 16>, std::size_t>, std::greater<>> networks;
  for (const SubnetDecl& s : d.subnets) {
    const auto [it, added] = by_cidr.try_emplace(s.cidr, out.size());
    if (added) {
      const std::string shared =
          s.shared_network >= 0 ? d.shared_networks[static_cast<std::size_t>(s.shared_network)].name : s.cidr;
      out.push_back({s.cidr, shared, 0});
    }
    const int bits = s.network.address.is_v4 ? s.network.prefix + 96 : s.network.prefix;
    networks[bits].try_emplace(s.network.address.bytes, it->second);
  }
  std::vector<std::pair<std::size_t, std::array<std::uint8_t, 16>>> seen;
  for (const base::IPAddress& a : d.fixed_addresses) {
    for (const auto& [bits, nets] : networks) {
      base::IPAddress masked = a;
      for (std::size_t i = 0; i < 16; ++i) {
        const int keep = bits - static_cast<int>(i) * 8;
        masked.bytes[i] &= keep >= 8 ? 0xFF : keep <= 0 ? 0 : static_cast<std::uint8_t>(0xFF << (8 - keep));
      }
      if (const auto it = nets.find(masked.bytes); it != nets.end()) {
        seen.emplace_back(it->second, a.bytes);
        break;
      }
    }
  }
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  for (const auto& [subnet, address] : seen) ++out[subnet].count;
  return out;
}

}  // namespace dhcpconf
