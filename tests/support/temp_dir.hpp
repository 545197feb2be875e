// A private temporary directory for tests that read or write real files; removed with
// everything in it when the test is done.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace test_support {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp " << pattern << " failed";
      return;
    }
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // The path of name inside the directory; nothing is created.
  [[nodiscard]] std::string Path(std::string_view name) const { return (path_ / name).string(); }

  // Writes bytes as they are to name (truncating a file already there, so it keeps its inode),
  // creating the folders on the way; returns the file's path.
  std::string Write(std::string_view name, std::string_view bytes) const {
    const std::filesystem::path p = path_ / name;
    std::filesystem::create_directories(p.parent_path());
    WriteTo(p, bytes);
    return p.string();
  }

  // Writes bytes beside name, then renames them over it: a reader sees the old file or the new
  // one, never half of it, and the new file has a new inode. Returns the file's path.
  std::string Replace(std::string_view name, std::string_view bytes) const {
    const std::filesystem::path p = path_ / name;
    std::filesystem::path staging = p;
    staging += ".new";
    WriteTo(staging, bytes);
    std::error_code ec;
    std::filesystem::rename(staging, p, ec);
    if (ec) ADD_FAILURE() << "rename " << staging << ": " << ec.message();
    return p.string();
  }

 private:
  static void WriteTo(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) ADD_FAILURE() << "cannot write " << p;
  }

  std::filesystem::path path_;
};

}  // namespace test_support
