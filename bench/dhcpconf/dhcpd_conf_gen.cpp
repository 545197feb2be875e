/*
 * Builds a dhcpd.conf text and an included class file in memory, and writes no files itself.
 * GenerateConf emits groups of eight /24 subnets that together hold ten pools, numbered by one
 * running counter through Net24 and SubnetHead. It then fills the class file with one class and
 * its subclass lines.
 */
#include "dhcpd_conf_gen.hpp"

#include <cstdio>

namespace dhcpconf::bench {
namespace {

// The i-th /24 as "10.a.b".
std::string Net24(int i) { return "10." + std::to_string((i >> 8) & 0xFF) + "." + std::to_string(i & 0xFF); }

void SubnetHead(std::string& out, int i, const char* indent) {
  const std::string net = Net24(i);
  out.append(indent).append("subnet ").append(net).append(".0 netmask 255.255.255.0 {\n");
  out.append(indent).append("  option routers ").append(net).append(".1;\n");
  out.append(indent).append("  option domain-name \"net").append(std::to_string(i)).append(".example.org\";\n");
}

}  // namespace

GeneratedConf GenerateConf(int pools, int subclass_lines, const std::string& classes_path) {
  GeneratedConf g;
  std::string& m = g.main;
  m += "# generated\nauthoritative;\ndefault-lease-time 3600;\nmax-lease-time 86400;\n";
  m += "key omapi { algorithm hmac-sha256; secret \"bm90IGEgcmVhbCBzZWNyZXQ=\"; }\n";
  m += "include \"" + classes_path + "\";\n";
  // Per 10 pools: 4 subnets with one pool block of two ranges, 2 subnets with two blocks each, 1 subnet with
  // direct ranges, and a shared network of one subnet with a pool of its own.
  const int groups = pools / 10;
  int net = 0;
  for (int gi = 0; gi < groups; ++gi) {
    for (int k = 0; k < 4; ++k, ++net) {
      SubnetHead(m, net, "");
      const std::string n = Net24(net);
      m += "  pool {\n    deny members of \"phones\";\n    range " + n + ".10 " + n + ".99;\n    range " + n + ".110 " +
           n + ".199;\n  }\n";
      m += "  host h" + std::to_string(net) + " { hardware ethernet 00:16:3e:00:00:01; fixed-address " + n +
           ".5; }\n}\n";
    }
    for (int k = 0; k < 2; ++k, ++net) {
      SubnetHead(m, net, "");
      const std::string n = Net24(net);
      m += "  pool { allow members of \"phones\"; range " + n + ".10 " + n + ".99; }\n";
      m += "  pool { deny members of \"phones\"; range " + n + ".100 " + n + ".250; }\n}\n";
    }
    {
      SubnetHead(m, net, "");
      const std::string n = Net24(net);
      m += "  range " + n + ".10 " + n + ".250;\n}\n";
      ++net;
    }
    m += "shared-network \"site" + std::to_string(gi) + "\" {\n";
    SubnetHead(m, net, "  ");
    // The leading "  }" closes the inner subnet first, so this pool belongs to the shared network
    // and not to the subnet.
    m += "  }\n  pool {\n    range " + Net24(net) + ".10 " + Net24(net) + ".250;\n  }\n}\n";
    ++net;
  }
  g.pools = groups * 10;

  std::string& c = g.classes;
  c += "class \"phones\" {\n  match pick-first-value (option dhcp-client-identifier, hardware);\n}\n";
  for (int i = 0; i < subclass_lines; ++i) {
    char mac[32];
    // The last three MAC bytes are the low 24 bits of i, so i = 258 gives 00:01:02.
    std::snprintf(mac, sizeof mac, "1:00:16:3e:%02x:%02x:%02x", (i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF);
    // Every fiftieth line carries a block whose quoted value holds ';' and braces.
    if (i % 50 == 0) {
      c += "subclass \"phones\" " + std::string(mac) + " { option tftp-server-name \"tftp;{x}\"; }\n";
    } else {
      c += "subclass \"phones\" " + std::string(mac) + ";\n";
    }
  }
  return g;
}

}  // namespace dhcpconf::bench
