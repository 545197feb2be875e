// What tells later whether a file that was read has changed since.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>

namespace dhcpconf {

struct FileStamp {
  std::string path;     // as the reader opened it
  bool exists = false;  // false: the file was not there (a missing include); its creation counts as a change
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of a file from its stat record.
[[nodiscard]] FileStamp StampOf(std::string path, const struct stat& st);

// Stats the path now. A missing file (ENOENT, ENOTDIR) gives exists = false; any other failure gives a stamp
// that no successful stat produces (size -1), so a file that could not be looked at counts as changed once it
// can be.
[[nodiscard]] FileStamp StampNow(const std::string& path);

// Whether any of the files differs from its stamp now: replaced, rewritten, touched, grown, created or removed.
// One stat per file; this is what a caller runs at scrape time before deciding to read again.
[[nodiscard]] bool AnyChanged(std::span<const FileStamp> files);

}  // namespace dhcpconf
