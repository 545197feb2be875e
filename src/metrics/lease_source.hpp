// The lease source: the option values that choose the lease file, and the one shared lease store
// with its lock.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "collector/dhcpd_info.hpp"
#include "metrics/pool_sources.hpp"

namespace metrics {

inline constexpr const char* kDefaultLeasesFile = "/var/lib/dhcpd/dhcpd.leases";
inline constexpr const char* kTestLeasesFile = "/tmp/dhcpd_test.leases";

// One item of --dhcpd.subnets ("subnet=start-end"), as the option decodes it: the subnet and the
// ends of its range, or why the item is no such thing (logged when the store is set up).
struct SubnetItem {
  enum class Fault : std::uint8_t {
    kNone,
    kNotAnAssignment,  // not one "=": the item is named
    kNotARange,        // not one "-" after it: the range is named
  };
  Fault fault = Fault::kNone;
  std::string item;  // as written
  std::string subnet;
  std::string range;  // "start-end" as written
  std::string range_start;
  std::string range_end;
};

// The items of --dhcpd.subnets ("subnet1=start1-end1,subnet2=start2-end2"), in order; empty text
// holds none.
[[nodiscard]] std::vector<SubnetItem> ParseSubnets(std::string_view text);

// The lease-source option values: --dhcpd.leases-file, --test-mode, --dhcpd.subnets.
struct LeaseSourceOptions {
  std::string leases_file = kDefaultLeasesFile;
  bool test_mode = false;
  std::vector<SubnetItem> subnets;
};

// The per-client family: left out when not enabled, or when it would hold more than limit samples
// (0: no limit).
struct ActiveClientsSettings {
  bool enabled = true;
  std::int64_t limit = 0;
};

// What the configuration file sets for scrapes: its pools (checked), dhcpd.conf's path (empty:
// none) and the per-client family's switch and cap.
struct ScrapeSettings {
  std::vector<collector::Pool> pools;
  std::string dhcpd_config;
  ActiveClientsSettings active_clients;
  std::string dhcpd6_leases_file;  // dhcpd -6's lease file; empty: none
};

// The one lease store that every scrape reads, together with the lock that serialises every use
// of it. Made empty at start; InitDHCPDInfo fills it once.
class LeaseSource {
 public:
  // The store, held under the lock for the life of this value; null before InitDHCPDInfo.
  class Locked {
   public:
    [[nodiscard]] collector::DHCPDInfo* get() const noexcept { return info_; }
    [[nodiscard]] collector::DHCPDInfo* operator->() const noexcept { return info_; }
    // Whether another held the lock when this one was asked for, so that this waited.
    [[nodiscard]] bool waited() const noexcept { return waited_; }
    [[nodiscard]] PoolSources& pools() const noexcept { return source_->pool_sources; }
    [[nodiscard]] const ActiveClientsSettings& active_clients() const noexcept { return source_->active_clients; }
    // The store of dhcpd -6's lease file; null when none is configured.
    [[nodiscard]] collector::DHCPDInfo* v6() const noexcept { return source_->dhcpd6Info.get(); }
    // Lets the lock go early; the store must not be used afterwards.
    void Unlock() {
      info_ = nullptr;
      lock_.unlock();
    }

   private:
    friend class LeaseSource;
    explicit Locked(LeaseSource& source) : lock_(source.dhcpdInfoMu, std::try_to_lock), source_(&source) {
      if (!lock_.owns_lock()) {
        lock_.lock();
        waited_ = true;
      }
      info_ = source.dhcpdInfo.get();
    }
    std::unique_lock<std::mutex> lock_;
    collector::DHCPDInfo* info_ = nullptr;
    bool waited_ = false;
    LeaseSource* source_;
  };

  // reader: how the store reads its file (the observer and the parts; tests watch reads with it).
  explicit LeaseSource(collector::ReaderSettings reader = {}) : reader_(reader) {}
  LeaseSource(const LeaseSource&) = delete;
  LeaseSource& operator=(const LeaseSource&) = delete;

  // Waits for the lock.
  [[nodiscard]] Locked Lock() { return Locked(*this); }

 private:
  friend void InitDHCPDInfo(LeaseSource& source, const LeaseSourceOptions& options);
  friend void ConfigureScrapes(LeaseSource& source, ScrapeSettings settings);

  // Guards dhcpdInfo, test_file_created, pool_sources, active_clients, dhcpd6Info and everything
  // inside the stores: their paths, records, file times, subnet table, pool statistics and pools.
  std::mutex dhcpdInfoMu;
  std::unique_ptr<collector::DHCPDInfo> dhcpdInfo;  // made once, never replaced
  bool test_file_created = false;
  PoolSources pool_sources;
  ActiveClientsSettings active_clients;
  std::unique_ptr<collector::DHCPDInfo> dhcpd6Info;  // set once, by ConfigureScrapes
  const collector::ReaderSettings reader_;
};

// Makes the store of source from the option values, logging each step (once; later calls only
// take and release the lock). In test mode the sample lease file is written and read instead of
// the option's file; an empty path stands for the default.
void InitDHCPDInfo(LeaseSource& source, const LeaseSourceOptions& options);

// Applies what the configuration file sets for scrapes: the pools (after the option's), dhcpd.conf,
// read now, the per-client family's settings, and dhcpd -6's lease file (read at every scrape). Needs InitDHCPDInfo
// first; without a store it only keeps the per-client settings.
void ConfigureScrapes(LeaseSource& source, ScrapeSettings settings);

// Writes the sample lease file, logging the outcome: its path, or why it could not be written.
[[nodiscard]] base::Result<std::string> createTestLeaseFile();

// The sample lease file's contents for the given wall-clock time.
[[nodiscard]] std::string TestLeaseFileContents(std::time_t now);

// Enters the subnets of --dhcpd.subnets into the store, logging each item's fate, and returns the
// pool each added item's range forms, named by its subnet (an IPv4 pool, or an IPv6 one of
// addresses). An added item whose range is no range of addresses is logged once more and forms none.
[[nodiscard]] std::vector<collector::Pool> AddSubnets(collector::DHCPDInfo& info, const std::vector<SubnetItem>& items);

}  // namespace metrics
