// Where the reader gets file contents from: the disk, or (for tests and fuzzing) memory.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.hpp"
#include "dhcpconf/file_stamp.hpp"

namespace dhcpconf {

struct Loaded {
  FileStamp stamp;  // always set, also when the file could not be read
  std::string text;
  base::Status status;  // why the file could not be read; its text names the path
};

class Source {
 public:
  virtual ~Source() = default;
  // The whole file, if it is a regular file of at most max_bytes bytes.
  [[nodiscard]] virtual Loaded Load(const std::string& path, std::size_t max_bytes) = 0;
};

// Regular files only: a device (/dev/zero), a FIFO or a directory is refused before anything is read, and a
// file is read no further than max_bytes + 1 bytes even if it grows while it is read.
class DiskSource final : public Source {
 public:
  [[nodiscard]] Loaded Load(const std::string& path, std::size_t max_bytes) override;
};

}  // namespace dhcpconf
