// The lease source: the options that choose the lease file, and the one shared lease store.
#pragma once

#include <memory>
#include <mutex>
#include <ctime>
#include <string>

#include "collector/dhcpd_info.hpp"

namespace cli {
class App;
}

namespace metrics {

inline constexpr const char* kDefaultLeasesFile = "/var/lib/dhcpd/dhcpd.leases";
inline constexpr const char* kTestLeasesFile = "/tmp/dhcpd_test.leases";

// The lease-source option values, filled by the command-line parser.
struct LeaseSourceOptions {
  std::string leases_file = kDefaultLeasesFile;
  bool test_mode = false;
  std::string subnets;
};

[[nodiscard]] LeaseSourceOptions& Options();

// Declares --dhcpd.leases-file, --test-mode and --dhcpd.subnets on the command line.
void DeclareOptions(cli::App& app);

// The shared store and the lock that guards it and everything inside it.
[[nodiscard]] std::mutex& dhcpdInfoMu();
// Null until InitDHCPDInfo has run; read it only while holding dhcpdInfoMu().
[[nodiscard]] collector::DHCPDInfo* dhcpdInfo();

// Makes the shared store from the option values (once; later calls do nothing).
void InitDHCPDInfo();

// Writes the sample lease file and points the lease-file option at it.
void createTestLeaseFile();

// The sample lease file's contents for the given wall-clock time.
[[nodiscard]] std::string TestLeaseFileContents(std::time_t now);

// Enters the subnets of a "subnet=start-end,..." text into the store, logging each item's fate.
void AddSubnets(collector::DHCPDInfo& info, const std::string& text);

}  // namespace metrics
