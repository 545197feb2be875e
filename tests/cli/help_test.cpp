/*
 * Pins down the help screen that the parser writes to standard error. It covers the exact layout
 * at 80 columns, where the width comes from (COLUMNS or the terminal), and how help text wraps at
 * narrow, wide and zero widths. It also covers measuring a wrap by code points or by display
 * columns, and the format of one option's left column. Most tests go through cli_test::Parse with
 * the exporter's option table; the last two build a small cli::App directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "cli/help.hpp"
#include "test_support.hpp"

using cli_test::Parse;

namespace {

// The help screen at 80 columns, byte for byte; the long option columns end in two blanks.
const std::string kHelp80 =
    "usage: tarnwick [<flags>]\n"
    "\n"
    "\n"
    "Flags:\n"
    "  -h, --[no-]help       Show context-sensitive help (also try --help-long and\n"
    "                        --help-man).\n"
    "      --dhcpd.leases-file=\"/var/lib/dhcpd/dhcpd.leases\"  \n"
    "                        Path to dhcpd.leases file\n"
    "      --[no-]test-mode  Create a test lease file for testing\n"
    "      --dhcpd.subnets=DHCPD.SUBNETS  \n"
    "                        DHCP 子网配置，格式：subnet1=start1-end1,subnet2=start2-end2\n"
    "  -c, --config=\"/etc/kelm-exporter/tarnwick.yaml\"  \n"
    "                        Configuration file\n"
    "      --web.listen-address=\":8090\"  \n"
    "                        Address to listen on for web interface and telemetry.\n"
    "      --web.telemetry-path=\"/metrics\"  \n"
    "                        Path under which to expose metrics.\n"
    "      --[no-]debug      Enable debug mode\n"
    "      --[no-]version    Show application version.\n"
    "\n";

}  // namespace

// Both spellings must exit with status 0 and put the whole screen on standard error, leaving
// standard output empty.
TEST(CliHelp, ScreenAtEightyColumns) {
  for (const auto& args : {std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"}}) {
    const auto run = Parse(args);
    EXPECT_TRUE(run.outcome.should_exit);
    EXPECT_EQ(run.outcome.status, 0);
    EXPECT_EQ(run.outcome.out, "");
    EXPECT_EQ(run.outcome.err, kHelp80);
  }
}

TEST(CliHelp, LineWidthSources) {
  struct Case {
    std::optional<std::string> columns;
    std::optional<int> terminal;
    std::int64_t width;
  };
  // A COLUMNS value is used when the whole of it parses as a signed integer, a leading plus or
  // minus included, so "-5" stays -5. Text, an empty value, a leading blank or a number too large
  // for the type is ignored; the terminal width is used instead, or 80 when there is none.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 80},
      {"120", std::nullopt, 120},
      {"+60", 100, 60},
      {"-5", 100, -5},
      {"abc", 100, 100},
      {"", std::nullopt, 80},
      {" 60", 70, 70},
      {std::nullopt, 132, 132},
      {"99999999999999999999", std::nullopt, 80},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::LineWidth(c.columns, c.terminal), c.width) << c.columns.value_or("-");
  // Without COLUMNS the terminal width of standard error is used; with it, COLUMNS.
  EXPECT_EQ(Parse({"-h"}, std::nullopt).outcome.err, kHelp80);
  EXPECT_EQ(Parse({"-h"}, std::nullopt, 200).outcome.err, Parse({"-h"}, "200").outcome.err);
  EXPECT_EQ(Parse({"-h"}, "80", 200).outcome.err, kHelp80);
}

TEST(CliHelp, WrapsToNarrowAndWideWidths) {
  // At 200 columns the whole help sentence fits after the help column, so the next option row
  // follows on the very next line.
  EXPECT_THAT(Parse({"-h"}, "200").outcome.err,
              testing::HasSubstr("  -h, --[no-]help       Show context-sensitive help (also try --help-long and "
                                 "--help-man).\n      --dhcpd.leases-file"));
  // At 46 columns text starts at column 24 and gets 22: "Show context-sensitive" is exactly 22,
  // and "help (also try" (14) cannot take " --help-long" (26). Option columns wider than the help
  // column stand alone, ending in two blanks, with their text on the next line. A word wider than
  // the room, like the unbroken subnet format, goes whole onto a line of its own.
  const std::string narrow =
      "usage: tarnwick [<flags>]\n"
      "\n"
      "\n"
      "Flags:\n"
      "  -h, --[no-]help       Show context-sensitive\n"
      "                        help (also try\n"
      "                        --help-long and\n"
      "                        --help-man).\n"
      "      --dhcpd.leases-file=\"/var/lib/dhcpd/dhcpd.leases\"  \n"
      "                        Path to dhcpd.leases\n"
      "                        file\n"
      "      --[no-]test-mode  Create a test lease\n"
      "                        file for testing\n"
      "      --dhcpd.subnets=DHCPD.SUBNETS  \n"
      "                        DHCP\n"
      "                        子网配置，格式：subnet1=start1-end1,subnet2=start2-end2\n"
      "  -c, --config=\"/etc/kelm-exporter/tarnwick.yaml\"  \n"
      "                        Configuration file\n"
      "      --web.listen-address=\":8090\"  \n"
      "                        Address to listen on\n"
      "                        for web interface and\n"
      "                        telemetry.\n"
      "      --web.telemetry-path=\"/metrics\"  \n"
      "                        Path under which to\n"
      "                        expose metrics.\n"
      "      --[no-]debug      Enable debug mode\n"
      "      --[no-]version    Show application\n"
      "                        version.\n"
      "\n";
  EXPECT_EQ(Parse({"-h"}, "46").outcome.err, narrow);
  // Widths at or below the help column put every word on a line of its own.
  EXPECT_THAT(Parse({"-h"}, "0").outcome.err,
              testing::HasSubstr("  -h, --[no-]help       Show\n                        context-sensitive\n"));
}

TEST(CliHelp, DisplayWidthWrappingCountsWideCharactersTwice) {
  cli::App app("demo");
  app.AddFlag("zone", "中文 帮助 文本 很长").Boolean(nullptr);
  // Option columns of 11, help column 15, so 15 columns for the text: 11 code points, 19 display columns.
  const cli::Environment env{"demo", "30", std::nullopt, std::nullopt};
  const std::vector<std::string> args{"--help"};
  // Counting code points, the 11 fit in the 15 columns, so the text stays on one line.
  EXPECT_THAT(app.Parse(args, env).err, testing::HasSubstr("\n  --[no-]zone  中文 帮助 文本 很长\n"));
  app.set_wrap_measure(cli::WrapMeasure::kDisplayWidth);
  // Counting display columns, the first three two-character words take 6×2+2 = 14. Adding the
  // fourth with its blank would reach 19, so it moves to the next line under the help column.
  EXPECT_THAT(app.Parse(args, env).err, testing::HasSubstr("\n  --[no-]zone  中文 帮助 文本\n               很长\n"));
}

TEST(CliHelp, OptionColumnsAndPlaceholders) {
  cli::App app;
  std::string s;
  const cli::Flag& quoted = app.AddFlag("path", "").DefaultValue("a \"b\"\t\xFF").String(&s);
  const cli::Flag& empty = app.AddFlag("empty", "").DefaultValue("").String(&s);
  const cli::Flag& named = app.AddFlag("out.file-name", "").String(&s);
  const cli::Flag& aliased = app.AddFlag("verbose", "").ShortAlias('v').Boolean(nullptr);
  // With room for a short alias (true) but none defined, four blanks stand in for it. A default is
  // shown quoted, with the quote and tab escaped and a byte that is not valid UTF-8 written as
  // lower-case hex.
  EXPECT_EQ(cli::OptionColumn(quoted, true), R"(    --path="a \"b\"\t\xff")");
  // Without that room there is no indent, and an empty default still shows as a pair of quotes.
  EXPECT_EQ(cli::OptionColumn(empty, false), R"(--empty="")");
  // Without a default the placeholder is the name upper-cased, with dots and dashes kept.
  EXPECT_EQ(cli::OptionColumn(named, true), "    --out.file-name=OUT.FILE-NAME");
  // A boolean gets the [no-] prefix and no value, and its short alias fills the leading room.
  EXPECT_EQ(cli::OptionColumn(aliased, true), "-v, --[no-]verbose");
}
