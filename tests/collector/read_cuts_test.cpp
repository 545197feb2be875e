// Where a read in parts cuts a file: only at lines that open lease blocks, the first at or after
// each equal cut, found across the windows the file is searched in.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "collector/read_cuts.hpp"
#include "collector/trim.hpp"
#include "lease_files.hpp"

namespace collector {
namespace {

using lease_files::ScratchDir;

std::vector<std::uint64_t> CutsOf(const std::string& content, std::size_t parts) {
  ScratchDir dir;
  const std::string path = dir.Write("dhcpd.leases", content);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  auto cuts = LeaseHeaderCuts(fd, content.size(), parts);
  ::close(fd);
  return cuts;
}

TEST(ReadCuts, OnlyAtLinesThatOpenLeaseBlocks) {
  struct Case {
    const char* name;
    std::string content;
    std::size_t parts;
    std::vector<std::uint64_t> want;
  };
  const std::string block = "lease 10.0.0.1 {\n  binding state active;\n}\n";  // 43 bytes
  const Case cases[] = {
      {"between blocks", block + block + block, 3, {43, 86}},
      {"a cut inside a block moves to the next header", block + block, 2, {43}},
      {"one part", block + block, 1, {}},
      {"white space before the header, Unicode's too",
       block + "\t lease 10.0.0.2 {\n}\n\xC2\xA0lease 10.0.0.3 {\n}\n",
       3,
       {43, 64}},
      {"no header after the cut", block + "failover peer \"p\" state {\n}\nia-na \"k\" {\n}\n# lease\n", 2, {}},
      {"a cut at the very start of a header line", std::string(9, '#') + "\nlease 1 {\n", 2, {10}},
      {"two cuts before one header give one", block + std::string(4, '\n') + block, 4, {47}},
      {"the last line, even without its line feed", std::string(30, '#') + "\nlease 10.0.0.9 {", 2, {31}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CutsOf(c.content, c.parts), c.want);
  }
}

// Over a file of lines of many lengths (past the windows the search reads), against the plain rule.
TEST(ReadCuts, AcrossSearchWindows) {
  std::mt19937 rng(7);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::string content;
  std::vector<std::uint64_t> headers;  // offsets of the lines that open blocks
  while (content.size() < 600'000) {
    if (pick(0, 30) == 0) {
      headers.push_back(content.size());
      content += std::string(pick(0, 3), ' ') + "lease 10.0.0." + std::to_string(pick(0, 255)) + " {\n";
    } else {
      // Long runs without a header, and lines up to past the head a search looks at.
      content += "  # " + std::string(pick(0, 1) ? pick(0, 40) : pick(200, 3000), 'x') + "\n";
    }
  }
  for (const std::size_t parts : {2, 3, 7, 64}) {
    SCOPED_TRACE(parts);
    std::vector<std::uint64_t> want;
    for (std::size_t k = 1; k < parts; ++k) {
      const std::uint64_t at = std::max<std::uint64_t>(content.size() / parts * k, want.empty() ? 1 : want.back() + 1);
      for (const std::uint64_t h : headers) {
        if (h >= at) {
          want.push_back(h);
          break;
        }
      }
    }
    EXPECT_EQ(CutsOf(content, parts), want);
  }

  // The first header after the cut begins within a line's head of the end of the first window read.
  const auto filler = [](std::size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += std::string(std::min<std::size_t>(bytes - s.size(), 1000) - 1, '#') + "\n";
    return s;
  };
  const std::size_t half = 200'000;
  std::string straddling = filler(half) + filler((std::size_t{64} << 10) - 1 - 100);
  const std::uint64_t header = straddling.size();
  straddling += "lease 10.0.0.1 {\n}\n";
  straddling += filler(2 * half - straddling.size());
  ASSERT_EQ(straddling.size(), 2 * half);
  EXPECT_EQ(CutsOf(straddling, 2), std::vector<std::uint64_t>{header});
}

}  // namespace
}  // namespace collector
