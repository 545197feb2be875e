/*
 * Sets up the shared lease store and what scrapes read with it. ParseSubnets decodes
 * --dhcpd.subnets without logging, and AddSubnets later enters the items into the store and turns
 * their ranges into pools. InitDHCPDInfo builds the main store once, under the source's lock,
 * first writing the sample file in test mode or creating an empty lease file when it is missing.
 * ConfigureScrapes then adds the file's pools, dhcpd.conf, the per-client settings and the DHCPv6
 * store. It needs the main store for the pools, so it must run after InitDHCPDInfo.
 */
#include "metrics/lease_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "base/write_all.hpp"
#include "logger/logger.hpp"

namespace metrics {
namespace {

// The sample file: one current lease and one abandoned lease that has ended.
constexpr std::string_view kTestTemplate =
    "lease 192.168.1.100 {\n\t\tstarts 6 %s;\n\t\tends 6 %s;\n\t\thardware ethernet 00:11:22:33:44:55;\n"
    "\t\tclient-hostname \"test-host-1\";\n\t}\n\tlease 192.168.1.101 {\n\t\tstarts 6 %s;\n\t\tends 6 %s;\n"
    "\t\thardware ethernet 00:11:22:33:44:66;\n\t\tclient-hostname \"test-host-2\";\n\t\tabandoned;\n\t}";

// now moved by whole calendar days in local time, written as "2006/01/02 15:04:05".
std::string LocalDaysFrom(std::time_t now, int days) {
  std::tm tm{};
  localtime_r(&now, &tm);
  // mktime normalises an out-of-range day, so moves cross month ends: 31 January plus 1 becomes 1
  // February.
  tm.tm_mday += days;
  // -1 lets mktime work out daylight saving for the new date, so a move across a change keeps the
  // wall-clock time.
  tm.tm_isdst = -1;
  const std::time_t moved = std::mktime(&tm);
  // Read back through localtime_r to get the normalised fields for formatting.
  std::tm out{};
  localtime_r(&moved, &out);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &out);
  return buf;
}

// Creates an empty file only if nothing is there yet; a file that appeared meanwhile is kept.
base::Status CreateEmptyIfAbsent(const std::string& path) {
  // O_EXCL makes open fail with EEXIST when a file already exists; that case counts as success, so
  // an existing file is never truncated.
  const base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd && errno != EEXIST) return std::unexpected(base::SysError("open", path, errno));
  return {};
}

base::Status WriteFileNoFollow(const std::string& path, std::string_view data) {
  // O_NOFOLLOW makes open fail when the path is a symbolic link; O_TRUNC replaces whatever an
  // earlier run left.
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(base::SysError("open", path, errno));
  if (const int err = base::WriteAll(fd.fd(), data); err != 0)
    return std::unexpected(base::SysError("write", path, err));
  // close is checked too, since it can report a write that failed.
  if (const int err = fd.Close(); err != 0) return std::unexpected(base::SysError("close", path, err));
  return {};
}

}  // namespace

std::string TestLeaseFileContents(std::time_t now) {
  // Fills the template's four %s in order. The first lease started yesterday and ends in 7 days,
  // so it is current. The second started 2 days ago and ended yesterday.
  const std::string times[] = {LocalDaysFrom(now, -1), LocalDaysFrom(now, 7), LocalDaysFrom(now, -2),
                               LocalDaysFrom(now, -1)};
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < kTestTemplate.size(); ++i) {
    // Near the end compare looks at fewer than two characters and cannot match; after a match, ++i
    // skips the 's'.
    if (kTestTemplate.compare(i, 2, "%s") == 0) {
      out += times[next++];
      ++i;
    } else {
      out += kTestTemplate[i];
    }
  }
  return out;
}

base::Result<std::string> createTestLeaseFile() {
  const std::string contents = TestLeaseFileContents(std::time(nullptr));
  if (auto st = WriteFileNoFollow(kTestLeasesFile, contents); !st) {
    logger::Errorf("创建测试租约文件失败: {}", st.error().message);
    return std::unexpected(st.error());
  }
  logger::Infof("创建测试租约文件成功: {}", kTestLeasesFile);
  return std::string(kTestLeasesFile);
}

std::vector<SubnetItem> ParseSubnets(std::string_view text) {
  std::vector<SubnetItem> items;
  if (text.empty()) return items;
  // Faulty items are kept with their fault rather than dropped, so AddSubnets can log each one in
  // order.
  for (std::string_view item : base::Split(text, ',')) {
    SubnetItem& out = items.emplace_back();
    out.item = std::string(item);
    const auto parts = base::Split(item, '=');
    if (parts.size() != 2) {
      out.fault = SubnetItem::Fault::kNotAnAssignment;
      continue;
    }
    out.subnet = std::string(parts[0]);
    out.range = std::string(parts[1]);
    const auto range = base::Split(parts[1], '-');
    if (range.size() != 2) {
      out.fault = SubnetItem::Fault::kNotARange;
      continue;
    }
    out.range_start = std::string(range[0]);
    out.range_end = std::string(range[1]);
  }
  return items;
}

std::vector<collector::Pool> AddSubnets(collector::DHCPDInfo& info, const std::vector<SubnetItem>& items) {
  std::vector<collector::Pool> pools;
  for (const SubnetItem& item : items) {
    switch (item.fault) {
      case SubnetItem::Fault::kNotAnAssignment: logger::Errorf("无效的子网配置: {}", item.item); continue;
      case SubnetItem::Fault::kNotARange: logger::Errorf("无效的地址范围配置: {}", item.range); continue;
      case SubnetItem::Fault::kNone: break;
    }
    // An item the store rejects forms no pool.
    if (auto st = info.AddSubnet(item.subnet, item.range_start, item.range_end); !st) {
      logger::Errorf("添加子网失败 {}: {}", item.subnet, st.error().message);
      continue;
    }
    logger::Infof("已添加子网 {} (范围: {} - {})", item.subnet, item.range_start, item.range_end);
    // The subnet table takes any range text; a pool needs addresses (IPv4, or IPv6 for an ia-na pool).
    collector::PoolDefinition d;
    d.name = item.subnet;
    d.subnet = item.subnet;
    d.ranges = {item.range};
    d.source = collector::PoolSource::kOption;
    // The range text goes through the pool check as written. Every pool it yields is kept, and a
    // failure only costs the pool, not the subnet already added.
    auto pool = collector::CheckPool(std::move(d));
    if (!pool) {
      logger::Warnf("子网 {} 不计为地址池: {}", item.subnet, pool.error().message);
      continue;
    }
    for (collector::Pool& p : *pool) pools.push_back(std::move(p));
  }
  return pools;
}

void InitDHCPDInfo(LeaseSource& source, const LeaseSourceOptions& options) {
  std::lock_guard lock(source.dhcpdInfoMu);
  // Only the first call builds the store; later calls just take and release the lock.
  if (source.dhcpdInfo) return;
  std::string path = options.leases_file;
  // The flag is set even when the write failed, so the sample file is never written again in this
  // process.
  if (options.test_mode && !source.test_file_created) {
    // Unwritten, the test file is still the one to read: a copy left by an earlier run, or none,
    // which is reported below as a missing lease file.
    path = createTestLeaseFile().value_or(kTestLeasesFile);
    source.test_file_created = true;
  }
  if (path.empty()) {
    path = kDefaultLeasesFile;
    logger::Warnf("租约文件路径为空，使用默认路径: {}", path);
  }
  struct stat st {};
  // Only a missing file leads on; any other stat error falls through, and the store is built over
  // the path anyway.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    logger::Warnf("租约文件不存在: {}", path);
    if (!options.test_mode) {
      logger::Infof("尝试创建空的租约文件");
      if (auto created = CreateEmptyIfAbsent(path); !created) {
        logger::Errorf("创建空租约文件失败: {}", created.error().message);
      }
    }
  }
  logger::Infof("使用租约文件: {}", path);
  // Built even when the file is missing or could not be created; each scrape's read then reports
  // the failure.
  source.dhcpdInfo = std::make_unique<collector::DHCPDInfo>(path, source.reader_);
  if (!options.subnets.empty()) {
    // The option's pools are set here, before ConfigureScrapes adds the configuration file's
    // pools.
    source.pool_sources.SetOptionPools(AddSubnets(*source.dhcpdInfo, options.subnets), *source.dhcpdInfo);
  }
  logger::Infof("DHCP 信息收集器初始化完成，租约文件路径: {}", path);
}

void ConfigureScrapes(LeaseSource& source, ScrapeSettings settings) {
  std::lock_guard lock(source.dhcpdInfoMu);
  source.active_clients = settings.active_clients;
  // The DHCPv6 store is made at most once; a later call naming another path keeps the first store.
  if (!settings.dhcpd6_leases_file.empty() && !source.dhcpd6Info) {
    logger::Infof("使用 DHCPv6 租约文件: {}", settings.dhcpd6_leases_file);
    source.dhcpd6Info = std::make_unique<collector::DHCPDInfo>(std::move(settings.dhcpd6_leases_file));
  }
  // Without a main store the pools and dhcpd.conf path are dropped, keeping only the per-client
  // settings and any DHCPv6 store.
  if (!source.dhcpdInfo) return;
  source.pool_sources.SetFilePools(std::move(settings.pools), std::move(settings.dhcpd_config), *source.dhcpdInfo,
                                   collector::Instant::Now());
}

}  // namespace metrics
