// The process-wide levelled logger. Lines are key=value text (or coloured on a terminal), or one
// JSON object each when asked for; see format.hpp for the exact line forms.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace logger {

enum class Level : std::uint32_t { kPanic = 0, kFatal, kError, kWarning, kInfo, kDebug, kTrace };

enum class Format : std::uint8_t {
  kLogfmt,  // time=... level=... msg=..., coloured on a terminal
  kJson,    // {"time":...,"level":...,"msg":...}, on a terminal too
};

// Switches the process-wide logger from its initial form (standard error, RFC 3339 times)
// to its configured form (standard output, "2006-01-02 15:04:05" local times), threshold info.
void InitDefaultLog();

void SetLevel(Level level);
// Sets the form of the lines written from now on.
void SetFormat(Format format);
[[nodiscard]] Level GetLevel();
[[nodiscard]] bool Enabled(Level level);

// Writes one line if level passes the threshold.
void Log(Level level, std::string_view message);

template <class... Args>
void Logf(Level level, fmt::format_string<Args...> format, Args&&... args) {
  if (!Enabled(level)) return;
  Log(level, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void Errorf(fmt::format_string<Args...> f, Args&&... a) {
  Logf(Level::kError, f, std::forward<Args>(a)...);
}
template <class... Args>
void Warnf(fmt::format_string<Args...> f, Args&&... a) {
  Logf(Level::kWarning, f, std::forward<Args>(a)...);
}
template <class... Args>
void Infof(fmt::format_string<Args...> f, Args&&... a) {
  Logf(Level::kInfo, f, std::forward<Args>(a)...);
}
template <class... Args>
void Debugf(fmt::format_string<Args...> f, Args&&... a) {
  Logf(Level::kDebug, f, std::forward<Args>(a)...);
}

}  // namespace logger
