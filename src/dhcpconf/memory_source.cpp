/*
 * Serves files from a map in memory. Put gives a path an inode only the first time, so replacing
 * its text keeps its identity. Load reports a missing path as an open failure. Otherwise it stamps
 * device 1, the inode and the size, and it does so before the size check.
 */
#include "dhcpconf/memory_source.hpp"

#include <utility>

namespace dhcpconf {

void MemorySource::Put(const std::string& path, std::string text) {
  File& f = files_[path];
  f.text = std::move(text);
  if (f.inode == 0) f.inode = next_inode_++;
}

Loaded MemorySource::Load(const std::string& path, std::size_t max_bytes) {
  Loaded out;
  out.stamp.path = path;
  const auto it = files_.find(path);
  if (it == files_.end()) {
    out.status = base::Fail("open " + path + ": no such file or directory");
    return out;
  }
  out.stamp.exists = true;
  out.stamp.device = 1;
  out.stamp.inode = it->second.inode;
  out.stamp.size = static_cast<std::int64_t>(it->second.text.size());
  if (it->second.text.size() > max_bytes) {
    out.status = base::Fail("read " + path + ": larger than " + std::to_string(max_bytes) + " bytes");
    return out;
  }
  out.text = it->second.text;
  return out;
}

}  // namespace dhcpconf
