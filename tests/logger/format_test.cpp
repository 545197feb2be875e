/*
 * Tests the logger's formatting: quoting of values, local-time timestamps under different TZ
 * settings, key=value lines, coloured terminal lines, code-point counting and JSON lines. ScopedTz
 * sets TZ and calls tzset around each block so the formatter's local-time conversions use that
 * zone, and then restores the previous value. Every test formats the same fixed instant, kInstant.
 */
#include "logger/format.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// Sets TZ for the lifetime of the object and restores the previous value.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    // Remembered only when TZ was set, so the destructor can unset it again rather than leave an
    // empty value.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // tzset after restoring, so later local-time conversions stop using the test zone.
  ~ScopedTz() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// 2025-03-01 02:20:30 UTC.
constexpr std::time_t kInstant = 1740795630;

}  // namespace

TEST(LogFormat, BareOrQuotedValues) {
  struct Case {
    std::string_view value;
    std::string_view written;
  };
  const Case cases[] = {
      {"info", "info"},
      {"", ""},
      {"a-b.c/d@e^f_g+h09AZ", "a-b.c/d@e^f_g+h09AZ"},
      {"a b", R"("a b")"},
      {"a:b", R"("a:b")"},
      {"a=b", R"("a=b")"},
      {"a,b", R"("a,b")"},
      {"租约", R"("租约")"},
      {"say \"x\"", R"("say \"x\"")"},
      {"line1\nline2", R"("line1\nline2")"},
      {"tab\there", R"("tab\there")"},
      {"bad\xFFutf8", R"("bad\xffutf8")"},
      {"\xE2\x80\xA8", R"("\u2028")"},
  };
  for (const auto& c : cases) {
    std::string out;
    logger::AppendValue(out, c.value);
    EXPECT_EQ(out, c.written) << c.value;
  }
}

// In POSIX TZ the sign is inverted: "CST-8" is eight hours east (+08:00), and "NST+3:30" is three
// and a half hours west (-03:30), which moves the local date back a day. A zero offset is written
// as Z.
TEST(LogFormat, TimestampsInLocalTime) {
  {
    const ScopedTz tz("CST-8");
    EXPECT_EQ(logger::Rfc3339Local(kInstant), "2025-03-01T10:20:30+08:00");
    EXPECT_EQ(logger::DateTimeLocal(kInstant), "2025-03-01 10:20:30");
  }
  {
    const ScopedTz tz("UTC0");
    EXPECT_EQ(logger::Rfc3339Local(kInstant), "2025-03-01T02:20:30Z");
  }
  {
    const ScopedTz tz("NST+3:30");
    EXPECT_EQ(logger::Rfc3339Local(kInstant), "2025-02-28T22:50:30-03:30");
    EXPECT_EQ(logger::DateTimeLocal(kInstant), "2025-02-28 22:50:30");
  }
}

TEST(LogFormat, SampleLinesOfANormalStart) {
  const ScopedTz tz("CST-8");
  // The second field of LineTime only shows in coloured kInitial lines, as in ColouredLines where
  // 7 prints as [0007].
  const logger::LineTime at{kInstant, 0};
  EXPECT_EQ(logger::FormatLine(logger::TimeForm::kInitial, false, at, logger::Level::kInfo,
                               "=== 注册 DHCP 租约指标收集器 ==="),
            "time=\"2025-03-01T10:20:30+08:00\" level=info msg=\"=== 注册 DHCP 租约指标收集器 ===\"\n");
  // Without colour, kInitial writes an RFC 3339 time and kConfigured a date and a time separated
  // by a space.
  EXPECT_EQ(
      logger::FormatLine(logger::TimeForm::kConfigured, false, at, logger::Level::kInfo, "tarnwick version 1.0.0"),
      "time=\"2025-03-01 10:20:30\" level=info msg=\"tarnwick version 1.0.0\"\n");
  EXPECT_EQ(logger::FormatLine(logger::TimeForm::kConfigured, false, at, logger::Level::kInfo,
                               "成功从 /etc/kelm-exporter/tarnwick.yaml 加载配置"),
            "time=\"2025-03-01 10:20:30\" level=info msg=\"成功从 /etc/kelm-exporter/tarnwick.yaml 加载配置\"\n");
}

TEST(LogFormat, PlainLevelNamesAndBareMessages) {
  const ScopedTz tz("UTC0");
  const logger::LineTime at{kInstant, 0};
  // A message needing no quotes is written bare, and an empty one leaves nothing after "msg=".
  EXPECT_EQ(logger::FormatLine(logger::TimeForm::kConfigured, false, at, logger::Level::kWarning, "ok"),
            "time=\"2025-03-01 02:20:30\" level=warning msg=ok\n");
  EXPECT_EQ(logger::FormatLine(logger::TimeForm::kConfigured, false, at, logger::Level::kDebug, ""),
            "time=\"2025-03-01 02:20:30\" level=debug msg=\n");
}

TEST(LogFormat, ColouredLines) {
  const ScopedTz tz("CST-8");
  struct Case {
    logger::TimeForm form;
    logger::Level level;
    std::string message;
    std::string line;
  };
  // The message, minus one trailing newline, is padded with blanks to 44 code points. "abcd" gets
  // 40, seven Chinese characters 37, one invalid byte 43, "a\"b\n" 40, and 50 x's none.
  const std::string pad40(40, ' ');
  // Chinese text: 7 code points, padded with 37 blanks although it is 14 columns wide.
  const std::string chinese = "调试模式已启用";
  const Case cases[] = {
      {logger::TimeForm::kConfigured, logger::Level::kInfo, "abcd",
       "\x1b[36mINFO\x1b[0m[2025-03-01 10:20:30] abcd" + pad40 + " \n"},
      {logger::TimeForm::kInitial, logger::Level::kWarning, "abcd\n", "\x1b[33mWARN\x1b[0m[0007] abcd" + pad40 + " \n"},
      {logger::TimeForm::kInitial, logger::Level::kError, "abcd", "\x1b[31mERRO\x1b[0m[0007] abcd" + pad40 + " \n"},
      {logger::TimeForm::kInitial, logger::Level::kDebug, chinese,
       "\x1b[37mDEBU\x1b[0m[0007] " + chinese + std::string(37, ' ') + " \n"},
      {logger::TimeForm::kInitial, logger::Level::kTrace, std::string(50, 'x'),
       "\x1b[37mTRAC\x1b[0m[0007] " + std::string(50, 'x') + " \n"},
      {logger::TimeForm::kInitial, logger::Level::kPanic, "a\"b\n\n",
       "\x1b[31mPANI\x1b[0m[0007] a\"b\n" + std::string(40, ' ') + " \n"},
      {logger::TimeForm::kInitial, logger::Level::kFatal, "\xFF",
       "\x1b[31mFATA\x1b[0m[0007] \xFF" + std::string(43, ' ') + " \n"},
  };
  for (const auto& c : cases) {
    // true selects the coloured form: a four-letter level in its colour, then the time or the
    // counter in brackets.
    EXPECT_EQ(logger::FormatLine(c.form, true, logger::LineTime{kInstant, 7}, c.level, c.message), c.line) << c.message;
  }
}

TEST(LogFormat, CodePointsCountInvalidBytesOnce) {
  EXPECT_EQ(logger::CodePoints(""), 0u);
  EXPECT_EQ(logger::CodePoints("调试"), 2u);
  // The literal is split so that 'b' is not read as another hex digit of \xFE; each invalid byte
  // counts as one code point, giving 4.
  EXPECT_EQ(logger::CodePoints("a\xFF\xFE"
                               "b"),
            4u);
  EXPECT_EQ(logger::CodePoints("\xF0\x9F\x98\x80"), 1u);
}

// JSON lines: one object per line, the same level names as the key=value lines, and every message
// escaped so that the line parses, invalid UTF-8 included.
TEST(LogFormat, JsonLines) {
  // "UTC-8" is eight hours east of UTC, matching the +08:00 in head.
  const ScopedTz tz("UTC-8");
  struct Case {
    logger::Level level;
    std::string message;
    std::string want;
  };
  const std::string head = R"({"time":"2025-03-01T10:20:30+08:00","level":)";
  const Case cases[] = {
      {logger::Level::kInfo, "tarnwick version 1.0.0", head + R"("info","msg":"tarnwick version 1.0.0"})" + "\n"},
      {logger::Level::kWarning, "无法加载配置文件: x", head + R"("warning","msg":"无法加载配置文件: x"})" + "\n"},
      {logger::Level::kError, "a \"b\" \\ c\nd\te\x01", head + R"("error","msg":"a \"b\" \\ c\nd\te\u0001"})" + "\n"},
      {logger::Level::kDebug, "bad \xFF byte", head + R"("debug","msg":"bad � byte"})" + "\n"},
  };
  for (const Case& c : cases) {
    std::string line;
    logger::AppendJsonLine(line, kInstant, c.level, c.message);
    EXPECT_EQ(line, c.want) << c.message;
  }
}
