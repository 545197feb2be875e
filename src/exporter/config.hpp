// The configuration record and its loading from the YAML configuration file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "logger/config.hpp"

namespace exporter {

// Where the web configuration file is (TLS and authentication); empty: there is none.
struct WebConfig {
  std::string config_file;
};

struct Config {
  logger::Config Logging;
  std::string Address = "0.0.0.0";
  std::int64_t Port = 8090;
  std::string MetricsPath = "/metrics";
  WebConfig web;
};

// A fresh copy of the default configuration.
[[nodiscard]] Config DefaultConfig();

// Reads the file at path and decodes it into config. On failure the error text starts with
// "读取配置文件失败: " or "解析配置文件失败: "; config may then be partly filled and must not be used.
// On success logs "成功从 <path> 加载配置".
[[nodiscard]] base::Status loadConfigFile(Config& config, std::string_view path);

}  // namespace exporter
