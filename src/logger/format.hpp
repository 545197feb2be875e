// The text of one log line, free of clocks and file descriptors so every form can be checked
// with fixed times.
//
// Plain form:    time="<stamp>" level=<name> msg=<value>\n
// Coloured form: ESC[<colour>mLEVL ESC[0m[<stamp>] <message padded to 44 code points> \n
// JSON form:     {"time":"<RFC 3339 stamp>","level":"<name>","msg":"<message>"}\n
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "logger/logger.hpp"

namespace logger {

// "panic", "fatal", "error", "warning", "info", "debug", "trace".
[[nodiscard]] std::string_view LevelName(Level level) noexcept;

// True when value must be quoted: it holds anything other than ASCII letters, digits and
// - . / @ ^ _ +. The empty value is written bare.
[[nodiscard]] bool NeedsQuoting(std::string_view value) noexcept;

// Appends value bare or quoted (see base/quote.hpp for the escapes).
void AppendValue(std::string& out, std::string_view value);

// Number of Unicode code points in s; each byte that is not valid UTF-8 counts as one.
[[nodiscard]] std::size_t CodePoints(std::string_view s) noexcept;

// Local time (TZ honoured) as "2025-03-01T10:20:30+08:00", or with "Z" when the offset is zero.
[[nodiscard]] std::string Rfc3339Local(std::time_t when);

// Local time as "2025-03-01 10:20:30".
[[nodiscard]] std::string DateTimeLocal(std::time_t when);

// Which timestamps a formatter writes.
enum class TimeForm : std::uint8_t {
  // Before set-up: RFC 3339 in plain lines, seconds since start ("0007") in coloured lines.
  kInitial,
  // After set-up: "2025-03-01 10:20:30" in both forms.
  kConfigured,
};

struct LineTime {
  std::time_t wall = 0;                  // when the line was logged
  std::int64_t seconds_since_start = 0;  // for the coloured initial form
};

// Appends one whole line, line feed included.
void AppendPlainLine(std::string& out, std::string_view stamp, Level level, std::string_view message);
void AppendColouredLine(std::string& out, std::string_view stamp, Level level, std::string_view message);

// The timestamp a formatter of this form writes in this kind of line.
[[nodiscard]] std::string Stamp(TimeForm form, bool coloured, const LineTime& time);

// Appends text as a JSON string, quotes included; bytes that are not valid UTF-8 become U+FFFD so
// that the line always parses.
void AppendJsonString(std::string& out, std::string_view text);

// One JSON object on one line. Its time is always RFC 3339 with the zone: readers of JSON lines
// compare and sort times across hosts.
void AppendJsonLine(std::string& out, std::time_t when, Level level, std::string_view message);

// Stamp + line in one call.
[[nodiscard]] std::string FormatLine(TimeForm form, bool coloured, const LineTime& time, Level level,
                                     std::string_view message);

}  // namespace logger
