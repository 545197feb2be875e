#include "dhcpconf/pool_names.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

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

}  // namespace

base::Result<std::vector<Pool>> NamePools(Declarations d) {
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
  std::unordered_set<std::string> names;
  for (std::size_t i = 0; i < d.pools.size(); ++i) {
    PoolDecl& p = d.pools[i];
    if (p.ranges.empty()) continue;
    Pool pool;
    if (p.subnet >= 0) {
      const SubnetDecl& s = d.subnets[static_cast<std::size_t>(p.subnet)];
      if (pools_of_subnet[static_cast<std::size_t>(p.subnet)] == 1) {
        pool.name = s.cidr;
      } else {
        pool.name = s.cidr + "/pool" + std::to_string(number[i]);
      }
      pool.shared_network = s.shared_network >= 0 ? d.shared_networks[static_cast<std::size_t>(s.shared_network)].name
                                                   : s.cidr;
      pool.subnet = s.cidr;
    } else {
      const SharedNetworkDecl& sn = d.shared_networks[static_cast<std::size_t>(p.shared_network)];
      pool.name = sn.name + "/pool" + std::to_string(number[i]);
      pool.shared_network = sn.name;
      pool.subnet = EnclosingSubnet(d, sn, p.ranges);
    }
    if (!names.insert(pool.name).second) {
      return base::Fail(p.file + ":" + std::to_string(p.line) +
                        ": pool name used twice (is a subnet or shared-network declared twice?)");
    }
    pool.ranges = std::move(p.ranges);
    pool.file = std::move(p.file);
    pool.line = p.line;
    out.push_back(std::move(pool));
  }
  return out;
}

}  // namespace dhcpconf
