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
