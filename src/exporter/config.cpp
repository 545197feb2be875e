#include "exporter/config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "logger/logger.hpp"
#include "yaml/decode.hpp"

namespace exporter {
namespace {

// A configuration file is a few hundred bytes; this only keeps a path such as /dev/zero from
// eating all memory.
constexpr std::size_t kMaxConfigBytes = std::size_t{16} << 20;

base::Result<std::string> ReadFile(std::string_view path) {
  const std::string name(path);
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(base::SysError("open", path, errno));
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(base::SysError("read", path, err));
    }
    if (n == 0) break;
    if (data.size() + static_cast<std::size_t>(n) > kMaxConfigBytes) {
      ::close(fd);
      return std::unexpected(base::SysError("read", path, EFBIG));
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

// The file's keys for both records, in field order.
yaml::Record Schema(Config& config) {
  yaml::Record logging("logger.Config");
  logging.Text("level", config.Logging.Level)
      .Text("logPath", config.Logging.LogPath)
      .Text("maxSize", config.Logging.MaxSize)
      .Duration("maxAge", config.Logging.MaxAge);
  yaml::Record record("exporter.Config");
  record.Nested("log", std::move(logging))
      .Text("address", config.Address)
      .Int64("port", config.Port)
      .Text("metricsPath", config.MetricsPath);
  return record;
}

}  // namespace

Config DefaultConfig() { return Config{}; }

base::Status loadConfigFile(Config& config, std::string_view path) {
  auto data = ReadFile(path);
  if (!data) return std::unexpected(base::Wrap("读取配置文件失败", data.error()));
  if (auto st = yaml::Decode(*data, Schema(config)); !st) {
    return std::unexpected(base::Wrap("解析配置文件失败", st.error()));
  }
  logger::Infof("成功从 {} 加载配置", path);
  return {};
}

}  // namespace exporter
