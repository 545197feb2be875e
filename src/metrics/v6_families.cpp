/*
 * Emits the DHCPv6 metric families for each scrape. Collect takes the bindings from the separate
 * v6 store when one exists, refreshing it first, and otherwise from the main store when that store
 * holds IA blocks. A failed read, or a v6 file with only DHCPv4 blocks, is logged and counted, and
 * sets last_scrape_error to 1, but Collect still emits. The warning about the wrong family is
 * repeated only when the file's modification time or size changes. The returned Outcome points
 * into the chosen store and is only meaningful while the caller holds the lease source's lock.
 */
#include "metrics/v6_families.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collector/ia_key.hpp"
#include "logger/logger.hpp"

namespace metrics {
namespace {

constexpr auto kGauge = prom::ValueType::kGauge;

// Builds each name from the dhcpd_leases namespace and v6 subsystem, the same parts scrape_errors_
// uses in its Opts.
prom::DescPtr Gauge(std::string_view name, std::string help, std::vector<std::string> labels = {}) {
  return prom::NewDesc(prom::BuildFQName("dhcpd_leases", "v6", name), std::move(help), std::move(labels));
}

}  // namespace

// The descriptors are built once and shared by every scrape. scrape_errors_ is a counter that
// accumulates across scrapes, while last_scrape_error_ reflects only the current scrape.
V6Families::V6Families()
    : bindings_(Gauge("bindings",
                      "DHCPv6 bindings in dhcpd6.leases by IA type (na: addresses, ta: temporary addresses, pd: "
                      "delegated prefixes) and the state of their last complete entry; an active binding whose end "
                      "has passed counts as expired until dhcpd frees it.",
                      {"ia_type", "state"})),
      active_client_(Gauge("active_client",
                           "One series per DHCPv6 binding in effect, always 1: the client's DUID (hex) and IAID, the "
                           "IA type, and the address or delegated prefix.",
                           {"duid", "iaid", "ia_type", "address"})),
      file_size_(Gauge("file_size_bytes", "Size of dhcpd6.leases in bytes at the last read.")),
      file_time_(Gauge("file_timestamp_seconds",
                       "Modification time of dhcpd6.leases at the last read that could open it, Unix seconds.")),
      skipped_blocks_(Gauge("skipped_blocks",
                            "Entries of dhcpd6.leases that give no binding a state: unterminated (an IA block still "
                            "being written, or cut off), bad_address (an address or prefix that does not read, or "
                            "of the wrong kind for its IA), bad_state (an unknown binding state).",
                            {"reason"})),
      scrape_errors_(prom::NewCounter(
          prom::Opts{.ns = "dhcpd_leases",
                     .subsystem = "v6",
                     .name = "scrape_errors_total",
                     .help = "Scrapes whose read of dhcpd6.leases failed, or found DHCPv4 lease blocks and no DHCPv6 "
                             "ones in it."})),
      last_scrape_error_(Gauge("last_scrape_error",
                               "Whether this scrape's read of dhcpd6.leases failed, or found DHCPv4 lease blocks and "
                               "no DHCPv6 ones in it (1), or not (0).")) {}

void V6Families::Describe(prom::DescSink& sink) const {
  for (const prom::DescPtr* d : {&bindings_, &active_client_, &file_size_, &file_time_, &skipped_blocks_}) {
    sink.Describe(*d);
  }
  scrape_errors_->Describe(sink);
  sink.Describe(last_scrape_error_);
}

V6Families::Outcome V6Families::Collect(prom::MetricSink& sink, const LeaseSource::Locked& store,
                                        const collector::DHCPDInfo* main, const ActiveClientsSettings& clients) {
  const collector::DHCPDInfo* from = nullptr;
  // The v6 store is re-read on every scrape; store.v6() is null when no separate v6 lease file is
  // configured.
  if (collector::DHCPDInfo* v6 = store.v6(); v6 != nullptr) {
    double failed = 0;
    if (auto read = v6->Refresh(); !read) {
      logger::Errorf("读取 DHCPv6 租约信息失败: {}", read.error().message);
      scrape_errors_->Inc();
      failed = 1;
    }
    const collector::LeaseFileFacts& facts = v6->GetFileFacts();
    // DHCPv4 lease blocks and no IA block: dhcpd -4's file, most likely named here in place of
    // dhcpd -6's (or the two swapped). Its zeros would look like an idle server.
    if (failed == 0 && v6->GetTotalLeases() > 0 && v6->GetBindings().ia_blocks() == 0) {
      // Modification time and size together identify one version of the file. Example: the same
      // file is found at 4096 bytes on two scrapes and then at 8192 bytes; the warning is logged
      // on the first scrape and again after the growth.
      const FileVersion version{v6->GetModTime(), facts.size_bytes};
      if (wrong_family_warned_ != version) {
        logger::Warnf(
            "DHCPv6 租约文件 {} 中只有 DHCPv4 租约块（{} 个），没有 DHCPv6 的 IA 块：dhcpd6LeasesFile 应指向 "
            "dhcpd -6 的租约文件",
            v6->FilePath(), v6->GetTotalLeases());
        wrong_family_warned_ = version;
      }
      scrape_errors_->Inc();
      failed = 1;
    } else {
      // Any scrape that does not find the wrong family clears the remembered version, so a file
      // that turns back into a DHCPv4 file is warned about again even if its time and size match.
      wrong_family_warned_.reset();
    }
    // The file's size, time and skipped counts are emitted even after a failed read, taken from
    // whatever facts the store still holds.
    sink.Emit(*file_size_, kGauge, static_cast<double>(facts.size_bytes));
    sink.Emit(*file_time_, kGauge, static_cast<double>(v6->GetModTime().UnixSeconds()));
    sink.Emit(*skipped_blocks_, kGauge, static_cast<double>(facts.skipped.unterminated), {"unterminated"});
    sink.Emit(*skipped_blocks_, kGauge, static_cast<double>(facts.skipped.bad_address), {"bad_address"});
    sink.Emit(*skipped_blocks_, kGauge, static_cast<double>(facts.skipped.bad_state), {"bad_state"});
    // The counter is collected after any increment above, so this scrape's error is already
    // included.
    scrape_errors_->Collect(sink);
    sink.Emit(*last_scrape_error_, kGauge, failed);
    from = v6;
  } else if (main != nullptr && main->GetBindings().ia_blocks() > 0) {
    from = main;  // the main lease file is dhcpd -6's
  }
  if (from == nullptr) return {};
  Outcome out{.bindings = &from->GetBindings(), .store = from};

  // Every IA type and state pair is emitted, zeros included, so a series does not vanish when its
  // count drops to zero.
  const collector::BindingSummary summary = from->SummarizeBindings(collector::Instant::Now(), clients.enabled);
  for (std::size_t t = 0; t < collector::kIaTypeCount; ++t) {
    const std::string_view type = collector::IaTypeName(static_cast<collector::IaType>(t));
    for (std::size_t s = 0; s < collector::kAddressStateCount; ++s) {
      const std::string_view state = collector::StateName(static_cast<collector::AddressState>(s));
      sink.Emit(*bindings_, kGauge, static_cast<double>(summary.by_type[t].by_state[s]), {type, state});
    }
  }
  if (!clients.enabled) return out;
  // A limit of 0 means no cap. Example: with limit 100 and 101 active bindings, no active_client
  // series is emitted and the caller sees truncated.
  if (clients.limit > 0 && std::cmp_greater(summary.active.size(), clients.limit)) {
    out.truncated = true;
    return out;
  }
  // A binding is one per IA type and address, so no two series repeat their labels.
  for (const collector::ActiveBinding& a : summary.active) {
    const std::string duid = collector::HexText(a.duid);
    // A binding without an IAID gets an empty iaid label.
    const std::string iaid = a.iaid ? std::to_string(*a.iaid) : std::string();
    const std::string address = a.AddressText();
    sink.Emit(*active_client_, kGauge, 1, {duid, iaid, collector::IaTypeName(a.type), address});
  }
  return out;
}

}  // namespace metrics
