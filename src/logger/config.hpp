// Logging settings as the configuration file carries them. They are decoded and kept,
// but the logger does not apply them.
#pragma once

#include <chrono>
#include <string>

namespace logger {

struct Config {
  std::string Level = "debug";
  std::string LogPath = "/var/log/kelm-export/tarnwick.log";
  std::string MaxSize = "10MB";
  std::chrono::nanoseconds MaxAge = std::chrono::hours(168);
};

}  // namespace logger
