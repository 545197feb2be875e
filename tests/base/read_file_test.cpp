/*
 * Checks ReadFile and ReadToEnd: a file comes back whole when it fits the byte limit, otherwise as
 * an error whose text names the operation and path. A read must also fit on a small thread stack.
 */
#include "base/read_file.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "base/unique_fd.hpp"
#include "support/temp_dir.hpp"

TEST(ReadFile, WholeFileWithinTheLimitElseAnError) {
  const test_support::TempDir dir;
  const std::string big(200 * 1024, 'x');  // more than one read's buffer
  struct Case {
    std::string name;
    std::string path;
    std::size_t limit;
    std::string content;  // expected, when no error
    std::string error;    // expected, else
  };
  // A limit one byte below the size fails as too large, also when the excess shows only after
  // several reads; a missing file fails at open, a directory at read.
  const Case cases[] = {
      {"empty file", dir.Write("empty", ""), 10, "", ""},
      {"exactly the limit", dir.Write("ten", "0123456789"), 10, "0123456789", ""},
      {"binary bytes", dir.Write("bin", std::string("a\0b\n", 4)), 10, std::string("a\0b\n", 4), ""},
      {"several reads", dir.Write("big", big), big.size(), big, ""},
      {"one byte over", dir.Path("ten"), 9, "", "read " + dir.Path("ten") + ": file too large"},
      {"over after several reads", dir.Path("big"), big.size() - 1, "", "read " + dir.Path("big") + ": file too large"},
      {"missing", dir.Path("none"), 10, "", "open " + dir.Path("none") + ": no such file or directory"},
      {"a directory", dir.path().string(), 10, "", "read " + dir.path().string() + ": is a directory"},
  };
  for (const auto& c : cases) {
    const auto got = base::ReadFile(c.path, c.limit);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().text();
      EXPECT_EQ(*got, c.content) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().text(), c.error) << c.name;
    }
  }
}

TEST(ReadToEnd, ReadsFromWhereTheDescriptorStands) {
  const test_support::TempDir dir;
  const std::string path = dir.Write("f", "header:body");
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  // Offset 7 is just past "header:", so ReadToEnd must start where the descriptor stands rather
  // than rewinding.
  ASSERT_EQ(::lseek(fd.fd(), 7, SEEK_SET), 7);
  const auto rest = base::ReadToEnd(fd.fd(), path, 100);
  ASSERT_TRUE(rest) << rest.error().text();
  EXPECT_EQ(*rest, "body");
}

// Scrapes read /proc files through ReadFile on connection threads, whose stacks are 256 KiB: a
// read must not need a large buffer on the stack. Here on a thread with 32 KiB.
TEST(ReadFile, NeedsLittleStack) {
  const test_support::TempDir dir;
  const std::string big(100 * 1024, 'y');
  const std::string path = dir.Write("big", big);
  struct Job {
    std::string path;
    std::size_t size = 0;
  } job{path, 0};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // The thread has 32 KiB of stack against a 100 KiB file, so a read that kept the whole file in a
  // stack buffer could not fit.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 32 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  auto& j = *static_cast<Job*>(arg);
                  // A failed read becomes an empty string of size 0, which the final check reports
                  // as a mismatch.
                  j.size = base::ReadFile(j.path, 1 << 20).value_or("").size();
                  return nullptr;
                },
                &job),
            0);
  // Joining first means job.size is written by the thread before it is read here.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.size, big.size());
}
