/*
 * Turns one log entry into a finished line in one of three shapes: key=value text with quoting, an
 * ANSI-coloured console line padded to a fixed width, or a JSON object. FormatLine picks the stamp
 * through Stamp and then the plain or coloured shape. AppendJsonLine builds the JSON form by
 * itself with an RFC 3339 local time. Each shape appends to the caller's string and ends with a
 * newline.
 */
#include "logger/format.hpp"

#include <fmt/format.h>

#include "base/quote.hpp"
#include "base/utf8.hpp"

namespace logger {

namespace {

int Colour(Level level) noexcept {
  // ANSI foreground colour codes: 31 red for the severe levels, 33 yellow, 36 cyan, 37 white.
  // Values outside the enum fall back to 37.
  switch (level) {
    case Level::kPanic:
    case Level::kFatal:
    case Level::kError: return 31;
    case Level::kWarning: return 33;
    case Level::kInfo: return 36;
    case Level::kDebug:
    case Level::kTrace: return 37;
  }
  return 37;
}

std::tm LocalTm(std::time_t when) {
  std::tm tm{};
  // localtime_r fills the caller's tm rather than a shared static one, so threads logging at once
  // do not overwrite each other's fields.
  localtime_r(&when, &tm);
  return tm;
}

}  // namespace

std::string_view LevelName(Level level) noexcept {
  switch (level) {
    case Level::kPanic: return "panic";
    case Level::kFatal: return "fatal";
    case Level::kError: return "error";
    case Level::kWarning: return "warning";
    case Level::kInfo: return "info";
    case Level::kDebug: return "debug";
    case Level::kTrace: return "trace";
  }
  return "unknown";
}

bool NeedsQuoting(std::string_view value) noexcept {
  for (const char ch : value) {
    // Any byte outside letters, digits and - . _ / @ ^ + forces quoting, including spaces, '=' and
    // every byte of non-ASCII text. An empty value needs none.
    const bool bare = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                      ch == '.' || ch == '_' || ch == '/' || ch == '@' || ch == '^' || ch == '+';
    if (!bare) return true;
  }
  return false;
}

void AppendValue(std::string& out, std::string_view value) {
  if (NeedsQuoting(value)) {
    base::AppendQuoted(out, value);
  } else {
    out.append(value);
  }
}

std::size_t CodePoints(std::string_view s) noexcept {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) {
    // ASCII bytes count as one without decoding; any other byte advances by the decoded sequence's
    // size. So "héllo", 6 bytes, counts 5.
    i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : base::utf8::Decode(s, i).size;
  }
  return count;
}

std::string Rfc3339Local(std::time_t when) {
  const std::tm tm = LocalTm(when);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // tm_gmtoff is the local offset east of UTC in seconds. For example, -19800 gives -330 minutes
  // and the suffix "-05:30"; zero gives "Z".
  const long offset_minutes = tm.tm_gmtoff / 60;
  if (offset_minutes == 0) {
    out.push_back('Z');
  } else {
    const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    fmt::format_to(std::back_inserter(out), "{}{:02d}:{:02d}", offset_minutes < 0 ? '-' : '+', magnitude / 60,
                   magnitude % 60);
  }
  return out;
}

std::string DateTimeLocal(std::time_t when) {
  const std::tm tm = LocalTm(when);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void AppendPlainLine(std::string& out, std::string_view stamp, Level level, std::string_view message) {
  out.append("time=");
  AppendValue(out, stamp);
  out.append(" level=");
  AppendValue(out, LevelName(level));
  out.append(" msg=");
  AppendValue(out, message);
  out.push_back('\n');
}

void AppendColouredLine(std::string& out, std::string_view stamp, Level level, std::string_view message) {
  // One trailing newline is dropped so that it does not fall between the message and its padding.
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  // The level's first four letters, upper case, written straight into the line.
  fmt::format_to(std::back_inserter(out), "\x1b[{}m", Colour(level));
  // Every level name is lowercase letters, so subtracting 'a' and adding 'A' upper-cases them:
  // "warning" becomes "WARN".
  for (const char c : LevelName(level).substr(0, 4)) out.push_back(static_cast<char>(c - 'a' + 'A'));
  fmt::format_to(std::back_inserter(out), "\x1b[0m[{}] ", stamp);
  out.append(message);
  // Padding counts code points, not display columns, so wide characters do not shorten it.
  for (std::size_t width = CodePoints(message); width < 44; ++width) out.push_back(' ');
  out.append(" \n");
}

void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : base::utf8::Sanitize(text)) {
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void AppendJsonLine(std::string& out, std::time_t when, Level level, std::string_view message) {
  out.append("{\"time\":");
  AppendJsonString(out, Rfc3339Local(when));
  out.append(",\"level\":");
  AppendJsonString(out, LevelName(level));
  out.append(",\"msg\":");
  AppendJsonString(out, message);
  out.append("}\n");
}

std::string Stamp(TimeForm form, bool coloured, const LineTime& time) {
  if (form == TimeForm::kConfigured) return DateTimeLocal(time.wall);
  // The coloured form shows seconds since start, zero-padded to at least four digits: 7 gives
  // "0007".
  if (coloured) return fmt::format("{:04d}", time.seconds_since_start);
  return Rfc3339Local(time.wall);
}

std::string FormatLine(TimeForm form, bool coloured, const LineTime& time, Level level, std::string_view message) {
  const std::string stamp = Stamp(form, coloured, time);
  std::string out;
  // The 48 extra bytes leave room for the fixed keys, the level and the escape sequences around
  // the stamp and message.
  out.reserve(message.size() + stamp.size() + 48);
  if (coloured) {
    AppendColouredLine(out, stamp, level, message);
  } else {
    AppendPlainLine(out, stamp, level, message);
  }
  return out;
}

}  // namespace logger
