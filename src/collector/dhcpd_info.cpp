#include "collector/dhcpd_info.hpp"

namespace collector {

DHCPDInfo::DHCPDInfo(std::string file_path, ReaderSettings settings) : reader_(std::move(file_path), settings) {}

base::Status DHCPDInfo::Publish(ReadFrom from) {
  // What was due is counted against the records it was due for, before they change; a file that
  // did not change leaves them be, and the statistics are due again against the later instant.
  ReadResult read = reader_.Read(std::move(snapshot_), from,
                                 [this](const LeaseSnapshot& last) { pool_stats_.Flush(last, subnets_); });
  snapshot_ = std::move(read.snapshot);
  if (read.kind == ReadKind::kNotOpened) return std::move(read.status);
  pool_stats_.Due(Instant::Now());
  // New records are counted at once; an unchanged file's only when asked for (see GetPoolStats).
  if (read.kind != ReadKind::kUnchanged) pool_stats_.Flush(*snapshot_, subnets_);
  if (read.status && (read.kind == ReadKind::kResumed || read.kind == ReadKind::kInFull)) {
    events_.Apply(reader_.journal(),
                  read.kind == ReadKind::kResumed ? EventTracker::ReadKind::kAppend : EventTracker::ReadKind::kFull,
                  *pools_);
  }
  reader_.DropJournal();
  return std::move(read.status);
}

base::Status DHCPDInfo::AddSubnet(std::string_view subnet, std::string_view range_start, std::string_view range_end) {
  return subnets_.Add(subnet, range_start, range_end);
}

}  // namespace collector
