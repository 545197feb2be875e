/*
 * Reads from disk by passing a local DiskSource to the Source-taking Read overload.
 */
#include "dhcpconf/read.hpp"

namespace dhcpconf {

base::Result<Snapshot> Read(const std::string& path, const Limits& limits, std::vector<FileStamp>* files_seen) {
  DiskSource disk;
  return Read(disk, path, limits, files_seen);
}

}  // namespace dhcpconf
