#include "base/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace {

// A fresh descriptor to own; the read end of a pipe whose write end is closed at once.
int OpenOne() {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[1]);
  return fds[0];
}

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

}  // namespace

TEST(UniqueFd, ClosesOnceWhenItsLastOwnerGoes) {
  const int raw = OpenOne();
  {
    base::UniqueFd a(raw);
    EXPECT_TRUE(a.valid());
    EXPECT_EQ(a.fd(), raw);
    base::UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());  // a moved-from owner is empty
    EXPECT_EQ(a.fd(), -1);
    EXPECT_EQ(b.fd(), raw);
    base::UniqueFd c;
    c = std::move(b);
    EXPECT_EQ(c.fd(), raw);
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));
}

TEST(UniqueFd, AssigningClosesWhatWasHeld) {
  const int first = OpenOne();
  const int second = OpenOne();
  base::UniqueFd a(first);
  a = base::UniqueFd(second);
  EXPECT_FALSE(IsOpen(first));
  EXPECT_TRUE(IsOpen(second));
  a.Reset();
  EXPECT_FALSE(IsOpen(second));
  EXPECT_FALSE(a.valid());
}

TEST(UniqueFd, ResetToTheSameDescriptorKeepsItOpen) {
  const int raw = OpenOne();
  base::UniqueFd a(raw);
  a.Reset(raw);
  EXPECT_TRUE(IsOpen(raw));
  EXPECT_EQ(a.fd(), raw);
}

TEST(UniqueFd, ReleaseHandsOverWithoutClosing) {
  const int raw = OpenOne();
  int released = -1;
  {
    base::UniqueFd a(raw);
    released = a.Release();
    EXPECT_FALSE(a.valid());
  }
  EXPECT_EQ(released, raw);
  EXPECT_TRUE(IsOpen(raw));
  ::close(raw);
}

TEST(UniqueFd, CloseReportsTheOutcomeAndEmpties) {
  base::UniqueFd a(OpenOne());
  const int raw = a.fd();
  EXPECT_EQ(a.Close(), 0);
  EXPECT_FALSE(a.valid());
  EXPECT_FALSE(IsOpen(raw));
  EXPECT_EQ(a.Close(), 0);  // closing an empty owner is a no-op

  // A descriptor that is not open: close fails, and says why.
  base::UniqueFd stale(raw);
  EXPECT_EQ(stale.Close(), EBADF);
  EXPECT_FALSE(stale.valid());
}
