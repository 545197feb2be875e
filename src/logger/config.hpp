// Logging settings as the configuration file carries them. They are decoded and kept,
// but the logger does not apply them.
#pragma once

#include <cstdint>
#include <string>

namespace logger {

struct Config {
  std::string Level = "debug";
  std::string LogPath = "/var/log/kelm-export/tarnwick.log";
  std::string MaxSize = "10MB";
  std::int64_t MaxAge = 168LL * 3600 * 1000 * 1000 * 1000;  // nanoseconds: 7 days
};

}  // namespace logger
