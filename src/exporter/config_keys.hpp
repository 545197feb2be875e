// What each key of the configuration file means: the reference the man page's CONFIGURATION section is
// written from. The loader (config.cpp) declares the same keys for decoding; a test keeps the two lists equal.
#pragma once

#include <span>
#include <string_view>

namespace exporter {

struct ConfigKey {
  std::string_view key;           // dotted path: "web.readHeaderTimeout"; a list's elements "pools[].name"
  std::string_view type;          // "text", "integer", "duration", "boolean", "list of text", "list of pools"
  std::string_view default_text;  // as it would be written in the file; empty: none
  std::string_view meaning;
};

// Every key, in the order a configuration file usually has them.
[[nodiscard]] std::span<const ConfigKey> ConfigKeys();

}  // namespace exporter
