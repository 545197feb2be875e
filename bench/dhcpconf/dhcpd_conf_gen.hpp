// A deterministic generator of dhcpd.conf texts of a given size, shaped like a large site's: plain subnets,
// subnets with several pools, shared networks with pools of their own, hosts, and a class file of subclass
// lines included from the main file.
#pragma once

#include <string>

namespace dhcpconf::bench {

struct GeneratedConf {
  std::string main;     // dhcpd.conf
  std::string classes;  // the included class file
  int pools = 0;        // pools a reader must find
};

// `pools` is rounded down to a multiple of 10; the main file includes the class file as `classes_path`.
GeneratedConf GenerateConf(int pools, int subclass_lines, const std::string& classes_path);

}  // namespace dhcpconf::bench
