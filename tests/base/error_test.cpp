/*
 * Checks how base::Error values are built: SysError joins operation, path and a lower-case errno
 * text, Wrap prefixes context with a colon, and each error here carries a kind.
 */
#include "base/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

TEST(Error, SystemErrorNamesOperationPathAndLowerCaseReason) {
  EXPECT_EQ(base::SysError("open", "/var/lib/dhcpd/dhcpd.leases", ENOENT).message,
            "open /var/lib/dhcpd/dhcpd.leases: no such file or directory");
  EXPECT_EQ(base::SysError("read", "/tmp", EISDIR).message, "read /tmp: is a directory");
}

TEST(Error, WrapPrefixesWithColon) {
  EXPECT_EQ(base::Wrap("读取配置文件失败", base::Error("x")).message, "读取配置文件失败: x");
}

// The kind a caller branches on survives wrapping; a missing file is told from other failures.
TEST(Error, KindOfSystemErrorsAndWrapping) {
  const struct {
    int errnum;
    base::ErrorKind kind;
  } cases[] = {
      {ENOENT, base::ErrorKind::kNotFound},
      {ENOTDIR, base::ErrorKind::kNotFound},
      {EISDIR, base::ErrorKind::kSystem},
      {EACCES, base::ErrorKind::kSystem},
  };
  for (const auto& c : cases) {
    // ENOTDIR counts as not found, like ENOENT, while EISDIR and EACCES map to kSystem.
    const base::Error e = base::SysError("open", "/x", c.errnum);
    EXPECT_EQ(e.kind, c.kind) << e.text();
    // Two layers of Wrap must keep the inner kind, so kNotFound can still be tested after context
    // is added.
    EXPECT_EQ(base::Wrap("outer", base::Wrap("inner", e)).kind, c.kind) << e.text();
  }
  // Built without a kind, an error is kOther.
  EXPECT_EQ(base::Error("x").kind, base::ErrorKind::kOther);
  EXPECT_EQ(base::Fail("x", base::ErrorKind::kSyntax).error().kind, base::ErrorKind::kSyntax);
  // Errors compare by text and kind.
  EXPECT_NE(base::Error("x", base::ErrorKind::kSyntax), base::Error("x"));
}
