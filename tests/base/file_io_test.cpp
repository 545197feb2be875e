#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <string>
#include <thread>

#include "base/read_at.hpp"
#include "base/unique_fd.hpp"
#include "base/write_all.hpp"
#include "support/temp_dir.hpp"

namespace {

// A stretch read by position: all of it, or what there is up to the end; the offset is the
// caller's, never the descriptor's.
TEST(ReadAt, FillsTheBufferOrStopsAtTheEnd) {
  test_support::TempDir dir;
  const std::string path = dir.Write("digits", "0123456789");
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  const struct {
    std::uint64_t offset;
    std::size_t size;
    const char* want;
  } cases[] = {{0, 4, "0123"}, {8, 4, "89"}, {10, 4, ""}, {20, 4, ""}, {3, 0, ""}, {0, 10, "0123456789"}};
  for (const auto& c : cases) {
    std::string buf(c.size, '?');
    const ssize_t got = base::ReadAt(fd.fd(), c.offset, buf);
    ASSERT_GE(got, 0) << c.offset;
    EXPECT_EQ(buf.substr(0, static_cast<std::size_t>(got)), c.want) << c.offset << " " << c.size;
  }
  EXPECT_EQ(::lseek(fd.fd(), 0, SEEK_CUR), 0);
  std::array<char, 4> buf{};
  errno = 0;
  EXPECT_EQ(base::ReadAt(-1, 0, buf), -1);
  EXPECT_EQ(errno, EBADF);
}

// All of a buffer larger than a pipe holds goes through, in order; a failure is its errno.
TEST(WriteAll, WritesEveryByteOrSaysWhy) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const base::UniqueFd read_end(fds[0]);
  base::UniqueFd write_end(fds[1]);
  std::string data(1 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(read_end.fd(), buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  });
  EXPECT_EQ(base::WriteAll(write_end.fd(), data), 0);
  write_end.Reset();
  reader.join();
  EXPECT_EQ(got, data);
  EXPECT_EQ(base::WriteAll(-1, "x"), EBADF);
  EXPECT_EQ(base::WriteAll(-1, ""), 0);
}

}  // namespace
