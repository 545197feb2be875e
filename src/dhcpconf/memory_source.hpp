// Files held in memory, for tests and fuzzing: the reader sees them as a disk with these files only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "dhcpconf/source.hpp"

namespace dhcpconf {

class MemorySource final : public Source {
 public:
  // Adds or replaces a file; each path is a distinct file (its own inode).
  void Put(const std::string& path, std::string text);

  [[nodiscard]] Loaded Load(const std::string& path, std::size_t max_bytes) override;

 private:
  struct File {
    std::string text;
    std::uint64_t inode = 0;
  };
  std::map<std::string, File> files_;
  std::uint64_t next_inode_ = 1;
};

}  // namespace dhcpconf
