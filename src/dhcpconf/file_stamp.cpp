/*
 * Records a file's identity, size and change times from stat, and later tells whether they differ.
 * StampOf copies a stat record. StampNow stats a path. AnyChanged stats each recorded path again
 * and compares the whole stamp, so a change in any field, including existence, counts as a change.
 */
#include "dhcpconf/file_stamp.hpp"

#include <cerrno>
#include <utility>

namespace dhcpconf {
namespace {

std::int64_t Nanoseconds(const struct timespec& t) {
  // Seconds and nanoseconds are folded into one count so each time compares as a single integer.
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

}  // namespace

FileStamp StampOf(std::string path, const struct stat& st) {
  FileStamp s;
  s.path = std::move(path);
  s.exists = true;
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::int64_t>(st.st_size);
  s.mtime_ns = Nanoseconds(st.st_mtim);
  s.ctime_ns = Nanoseconds(st.st_ctim);
  return s;
}

FileStamp StampNow(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return StampOf(path, st);
  FileStamp s;
  s.path = path;
  // Only a missing file or directory on the path counts as absence; every other errno is treated
  // as unknown.
  if (errno != ENOENT && errno != ENOTDIR) {
    // Unknown state: a stamp no successful stat produces, so comparing with it always says "changed".
    s.exists = true;
    s.size = -1;
  }
  return s;
}

bool AnyChanged(std::span<const FileStamp> files) {
  for (const FileStamp& f : files) {
    if (StampNow(f.path) != f) return true;
  }
  return false;
}

}  // namespace dhcpconf
