// What the parser collects before pools are named: shared-networks, subnets, the pools that hold ranges, the
// failover peers and the fixed addresses of host declarations.
#pragma once

#include <string>
#include <vector>

#include "base/ip_address.hpp"
#include "dhcpconf/pools.hpp"

namespace dhcpconf {

struct SharedNetworkDecl {
  std::string name;
  std::vector<int> subnets;  // indexes into Declarations::subnets
  // The failover peer named in it so far (`failover peer "NAME";` or a peer declared inside it): what a pool
  // block opened afterwards inherits, as dhcpd does.
  std::string failover_peer;
};

struct SubnetDecl {
  base::IPNetwork network;
  std::string cidr;
  int shared_network = -1;  // index, or -1 outside any
  int direct_pool = -1;     // the pool that holds the ranges written directly in the subnet, once one is seen
};

struct PoolDecl {
  int subnet = -1;          // owning subnet, or -1 for a pool at shared-network level
  int shared_network = -1;  // the enclosing shared-network, or -1
  bool block = true;        // a pool/pool6 block; false: a subnet's direct ranges
  std::vector<Range> ranges;
  std::string failover_peer;         // a block's, declared or inherited; empty: none
  std::vector<std::string> permits;  // a block's allow and deny lines
  std::string file;
  int line = 0;
};

// In declaration order; a pool is declared at its block's opening brace, or at a subnet's first direct range.
struct Declarations {
  std::vector<SharedNetworkDecl> shared_networks;
  std::vector<SubnetDecl> subnets;
  std::vector<PoolDecl> pools;
  std::vector<FailoverPeerDecl> failover_peers;
  std::vector<base::IPAddress> fixed_addresses;  // of host declarations, as written (duplicates included)
};

}  // namespace dhcpconf
