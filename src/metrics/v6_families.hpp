// The DHCPv6 families: bindings of dhcpd -6's lease file by IA type and state, one series per binding
// in effect (under the per-client switch and cap), and the v6 file's own size, time, skipped blocks
// and read errors. The bindings come from the file named by dhcpd6LeasesFile, read at every scrape;
// without one, from the main lease file when it is a DHCPv6 file. A failed read of the v6 file is
// logged and counted in its own families and never fails the scrape; so is a v6 file that holds
// DHCPv4 lease blocks and no DHCPv6 ones, logged once for each version of the file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "collector/dhcpd_info.hpp"
#include "metrics/lease_source.hpp"
#include "prom/collector.hpp"
#include "prom/desc.hpp"
#include "prom/metric.hpp"

namespace metrics {

class V6Families {
 public:
  V6Families();

  void Describe(prom::DescSink& sink) const;
  struct Outcome {
    bool truncated = false;                             // the per-binding family was left out for its limit
    const collector::BindingTable* bindings = nullptr;  // what was counted; null: no DHCPv6 file
    const collector::DHCPDInfo* store = nullptr;        // the store they came from
  };

  // Reads the v6 file (if one is configured) and emits the families. main is the main store after
  // this scrape's read, or null. The bindings stay valid while the store is locked.
  Outcome Collect(prom::MetricSink& sink, const LeaseSource::Locked& store, const collector::DHCPDInfo* main,
                  const ActiveClientsSettings& clients);

 private:
  prom::DescPtr bindings_;
  prom::DescPtr active_client_;
  prom::DescPtr file_size_;
  prom::DescPtr file_time_;
  prom::DescPtr skipped_blocks_;
  std::shared_ptr<prom::Counter> scrape_errors_;
  prom::DescPtr last_scrape_error_;
  // The version of the v6 file last found to be a DHCPv4 file, so that it is logged once; guarded,
  // like the store, by the lease source's lock, which a collect holds throughout.
  struct FileVersion {
    collector::Instant modified;
    std::int64_t size = 0;
    friend bool operator==(const FileVersion&, const FileVersion&) = default;
  };
  std::optional<FileVersion> wrong_family_warned_;
};

}  // namespace metrics
