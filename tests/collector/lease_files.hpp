// Small helpers for tests that read lease files: a scratch directory and date texts.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "collector/instant.hpp"
#include "support/temp_dir.hpp"

namespace collector::lease_files {

using ScratchDir = test_support::TempDir;

// "yyyy/mm/dd hh:mm:ss" in UTC, the lease file's form.
inline std::string DateText(Instant t) {
  const std::time_t secs = static_cast<std::time_t>(t.UnixSeconds());
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

// A lease block as the server writes it, ending at the given instant.
inline std::string ServerBlock(std::string_view ip, Instant ends, std::string_view extra = "") {
  std::string b;
  b.append("lease ").append(ip).append(" {\n");
  b.append("  starts 3 ").append(DateText(Instant::FromUnix(ends.UnixSeconds() - 3600))).append(";\n");
  b.append("  ends 3 ").append(DateText(ends)).append(";\n");
  b.append("  binding state active;\n  next binding state free;\n");
  b.append("  hardware ethernet 00:11:22:33:44:55;\n");
  b.append(extra);
  b.append("}\n");
  return b;
}

inline Instant HoursFromNow(std::int64_t hours) {
  return Instant::FromUnix(Instant::Now().UnixSeconds() + hours * 3600);
}

}  // namespace collector::lease_files
