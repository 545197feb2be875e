/*
 * Checks a splitter that reads a file descriptor and hands each line, without its line feed, to a
 * callback, where OffsetOf turns the given view into the line's byte offset in the file. One test
 * builds a file of about 3.5 MB with random line lengths up to kMaxLineBytes and checks every line
 * and offset, with and without a final line feed; the same splitter is reused for both files. The
 * other checks that a callback returning false ends the split at once with kStopped.
 */
#include "collector/line_splitter.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "lease_files.hpp"

namespace collector {
namespace {

// A defaulted == lets whole vectors of lines be compared at once.
struct Line {
  std::string text;
  std::uint64_t offset;
  friend bool operator==(const Line&, const Line&) = default;
};

// Lines of every length up to the limit, so that many cross a refill of the buffer, with and
// without a line feed at the end; each comes out whole, with its offset in the file.
TEST(LineSplitter, LinesAndOffsetsAcrossRefills) {
  // A fixed seed gives the same file on every run.
  std::mt19937 rng(5);
  std::string file;
  std::vector<Line> want;
  while (file.size() < 3'500'000) {
    // One line in eight gets a length from 0 to kMaxLineBytes inclusive, the rest under 80 bytes.
    const std::size_t n = rng() % 8 == 0 ? rng() % (LineSplitter::kMaxLineBytes + 1) : rng() % 80;
    // The offset is the file size before the line is added; the letter cycles by index, so the
    // line at index 2 is all 'c'.
    want.push_back({std::string(n, static_cast<char>('a' + want.size() % 26)), file.size()});
    file += want.back().text + "\n";
  }
  lease_files::ScratchDir dir;
  LineSplitter splitter;
  for (const bool final_line_feed : {true, false}) {
    std::string bytes = file;
    // The unterminated "tail" still comes out as a line, at offset file.size().
    if (!final_line_feed) bytes += "tail";
    const std::string path = dir.Write("lines", bytes);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<Line> got;
    const LineSplitter::End end = splitter.Split(fd, [&](std::string_view line) {
      got.push_back({std::string(line), splitter.OffsetOf(line)});
      return true;
    });
    ::close(fd);
    EXPECT_EQ(end, LineSplitter::End::kEndOfFile);
    std::vector<Line> expected = want;
    if (!final_line_feed) expected.push_back({"tail", file.size()});
    ASSERT_EQ(got.size(), expected.size());
    // == rather than EXPECT_EQ, so a failure does not print megabytes of lines.
    EXPECT_TRUE(got == expected);
  }
}

TEST(LineSplitter, StopsWhereAsked) {
  lease_files::ScratchDir dir;
  const std::string path = dir.Write("lines", "a\nb\nc\n");
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  LineSplitter splitter;
  std::string seen;
  EXPECT_EQ(splitter.Split(fd,
                           [&](std::string_view line) {
                             seen += line;
                             // Returning false on "b" stops before "c"; "ab" also shows the lines
                             // arrive without line feeds.
                             return line != "b";
                           }),
            LineSplitter::End::kStopped);
  ::close(fd);
  EXPECT_EQ(seen, "ab");
}

}  // namespace
}  // namespace collector
