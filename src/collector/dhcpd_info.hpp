// The lease store: a reader of the lease file, the snapshot of its last read, and the subnet table,
// pools and pool statistics the figures are worked out against. A read hands the last snapshot to
// the reader and publishes the one it returns; the figures are worked out from the published
// snapshot on demand. No operation takes a lock: the owner serialises every use of one store.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "collector/binding_summary.hpp"
#include "collector/event_tracker.hpp"
#include "collector/lease_figures.hpp"
#include "collector/lease_reader.hpp"
#include "collector/lease_snapshot.hpp"
#include "collector/pool_stats.hpp"
#include "collector/pool_table.hpp"
#include "collector/subnet_table.hpp"

namespace collector {

class DHCPDInfo {
 public:
  static constexpr std::size_t kMaxLineBytes = LeaseFileReader::kMaxLineBytes;

  explicit DHCPDInfo(std::string file_path, ReaderSettings settings = {});

  // Reads the lease file from the start. A failure to open the file or query its status ("open
  // <path>: <reason>", "stat <path>: <reason>") changes nothing. Any later failure keeps the new
  // modification time, the records completed so far (a block open at that point is parsed with the
  // lines it had), what the per-address table and the file's facts had reached, and refreshes the
  // pool statistics: "read <path>: <reason>", "read <path>: line too long" (more than kMaxLineBytes
  // before a line feed), "read <path>: not a regular file" (pipes, sockets and devices are refused
  // rather than risk blocking), "read <path>: lease block too long" (4 GiB or more). Growth during
  // the read is normal (what came after the end is left for the next read); a file that shrank or
  // was rewritten in place during it is read again from the start, once, and if it changes again
  // the read fails with "read <path>: file changed while reading", keeping the second pass's records.
  [[nodiscard]] base::Status Read() { return Publish(ReadFrom::kStart); }
  // What a scrape calls: looks at the file and reads only what changed since the last read that
  // reached its end without error. The same file (device, inode) with the same size, modification
  // and change times: keeps what that read found and refreshes only the pool statistics against the
  // clock. The same file grown, with the bytes just before that read's end unchanged: reads from
  // the line that opened the block still open at that end (or from the end of its last line with a
  // line feed) and adds what it finds. Anything else: Read. Fails, and leaves what it kept, as
  // Read does; the records, table and facts are those a Read would give, as long as nobody rewrites
  // the part of the file read before without changing its size or times.
  [[nodiscard]] base::Status Refresh() { return Publish(ReadFrom::kWhereItStopped); }

  // The snapshot of the last read, valid until the next read.
  [[nodiscard]] const LeaseSnapshot& snapshot() const noexcept { return *snapshot_; }
  [[nodiscard]] const std::string& FilePath() const noexcept { return reader_.path(); }

  // Classification against the clock, read once per call.
  [[nodiscard]] std::int64_t GetValidLeases() const { return Classify(Instant::Now()).valid; }
  [[nodiscard]] std::int64_t GetExpiredLeases() const { return Classify(Instant::Now()).expired; }
  [[nodiscard]] std::int64_t GetTotalLeases() const noexcept { return std::ssize(snapshot_->Records()); }
  [[nodiscard]] LeaseList GetActiveLeases() const { return GetActiveLeases(Instant::Now()); }
  [[nodiscard]] Instant GetModTime() const noexcept { return snapshot_->mod_time; }
  // Against a given instant: the figures of lease_figures.hpp over the snapshot and the pools.
  [[nodiscard]] LeaseCounts Classify(Instant now) const noexcept { return collector::Classify(*snapshot_, now); }
  [[nodiscard]] LeaseList GetActiveLeases(Instant now) const { return ActiveLeases(*snapshot_, now); }
  [[nodiscard]] AddressSummary SummarizeAddresses(Instant now) const {
    return collector::SummarizeAddresses(snapshot_->addresses, pools_, now);
  }
  [[nodiscard]] LeaseSummary Summarize(Instant now, bool list_active = true) const {
    return collector::Summarize(*snapshot_, pools_, now, list_active);
  }
  [[nodiscard]] BindingSummary SummarizeBindings(Instant now, bool list_active) const {
    return collector::SummarizeBindings(snapshot_->bindings, now, list_active);
  }
  // Every record of the last read, in file order; Records is valid until the next read.
  [[nodiscard]] LeaseList GetLeases() const { return AllLeases(*snapshot_); }
  [[nodiscard]] std::span<const Lease* const> Records() const noexcept { return snapshot_->Records(); }
  [[nodiscard]] const RecordsPass& records_pass() const noexcept { return snapshot_->pass; }
  [[nodiscard]] const AddressTable& GetAddresses() const noexcept { return snapshot_->addresses; }
  [[nodiscard]] const BindingTable& GetBindings() const noexcept { return snapshot_->bindings; }
  [[nodiscard]] const LeaseFileFacts& GetFileFacts() const noexcept { return snapshot_->facts; }
  // What the reads since start have told of lease activity (grants, renewals, releases, expiries,
  // declines), counted from the first read's state on.
  [[nodiscard]] const LeaseEventCounts& GetEventCounts() const noexcept { return events_.counts(); }

  // The pools that the per-address figures are counted in; replaces the earlier ones. Built at
  // start-up and again whenever their sources change.
  void SetPools(PoolTable pools) { pools_ = std::make_shared<const PoolTable>(std::move(pools)); }
  [[nodiscard]] const PoolTable& GetPools() const noexcept { return *pools_; }

  // Subnet table. Fails with "invalid CIDR address: <subnet>" and changes nothing when the subnet
  // text is no address/prefix.
  [[nodiscard]] base::Status AddSubnet(std::string_view subnet, std::string_view range_start,
                                       std::string_view range_end);
  [[nodiscard]] std::string GetSubnetForIP(std::string_view ip) const { return subnets_.KeyFor(ip); }
  [[nodiscard]] const SubnetTable::Entries& GetSubnets() const noexcept { return subnets_.entries(); }

  // Pool statistics by subnet key, against the clock as it was at the last read or Refresh (ask
  // again after a Refresh). Keys that no longer occur keep the figures of the last read in which
  // they did.
  [[nodiscard]] const PoolStatsMap& GetPoolStats() {
    pool_stats_.Flush(*snapshot_, subnets_);
    return pool_stats_.stats();
  }

 private:
  [[nodiscard]] base::Status Publish(ReadFrom from);

  LeaseFileReader reader_;
  std::shared_ptr<const LeaseSnapshot> snapshot_ = std::make_shared<LeaseSnapshot>();
  SubnetTable subnets_;
  std::shared_ptr<const PoolTable> pools_ = NoPools();
  PoolStatsBook pool_stats_;
  EventTracker events_;  // fed the complete blocks of every read that succeeded
};

}  // namespace collector
