/*
 * Runs the exporter's option table through cli_test::Parse and checks the resulting values and
 * exit outcome. It covers defaults, the spellings a text or boolean option accepts, and the exact
 * error line for each kind of bad input. It also covers the one repeatable option, which of
 * version, help and an error wins, and reading arguments from @ files, nested files and size
 * limits included. Error cases are checked as status 1 with one line on standard error and nothing
 * on standard output.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "test_support.hpp"

using cli_test::Parse;

namespace {

// An error line is the program name, the message, then a pointer to --help.
std::string Error(const std::string& message) { return "tarnwick: error: " + message + ", try --help\n"; }

using test_support::TempDir;

}  // namespace

TEST(CliParse, DefaultsWhenNothingIsGiven) {
  // With no arguments nothing exits and every value is its default: a single default listen
  // address, and empty text for options without a default.
  const auto run = Parse({});
  EXPECT_FALSE(run.outcome.should_exit);
  EXPECT_EQ(run.values.leases_file, "/var/lib/dhcpd/dhcpd.leases");
  EXPECT_FALSE(run.values.test_mode);
  EXPECT_EQ(run.values.subnets, "");
  EXPECT_EQ(run.values.config, "/etc/kelm-exporter/tarnwick.yaml");
  EXPECT_EQ(run.values.listen_addresses, std::vector<std::string>{":8090"});
  EXPECT_EQ(run.values.log_level, "info");
  EXPECT_EQ(run.values.log_format, "logfmt");
  EXPECT_EQ(run.values.web_config_file, "");
  EXPECT_FALSE(run.values.systemd_socket);
  EXPECT_EQ(run.values.telemetry_path, "/metrics");
  EXPECT_FALSE(run.values.debug);
}

TEST(CliParse, TextOptionSyntax) {
  struct Case {
    std::vector<std::string> args;
    std::string config;
  };
  // A value may follow '=', come as the next word, or be glued to the short option. Only the first
  // '=' splits. A value starting with '-' is taken only when attached; see the --config -x error
  // case. A trailing -- is accepted.
  const Case cases[] = {
      {{"--config=/tmp/x.yaml"}, "/tmp/x.yaml"},
      {{"--config", "/tmp/x.yaml"}, "/tmp/x.yaml"},
      {{"-c", "/tmp/x.yaml"}, "/tmp/x.yaml"},
      {{"-c/tmp/x.yaml"}, "/tmp/x.yaml"},
      {{"--config="}, ""},
      {{"--config", ""}, ""},
      {{"--config=-x"}, "-x"},
      {{"-c-x"}, "-x"},
      {{"--config=a=b"}, "a=b"},
      {{"-c", "租约 配置.yaml"}, "租约 配置.yaml"},
      {{"--debug", "-c", "x", "--"}, "x"},
  };
  for (const auto& c : cases) {
    const auto run = Parse(c.args);
    EXPECT_FALSE(run.outcome.should_exit) << c.args[0] << run.outcome.err;
    EXPECT_EQ(run.values.config, c.config) << c.args[0];
  }
}

TEST(CliParse, BooleanOptions) {
  struct Case {
    std::vector<std::string> args;
    bool debug;
    bool test_mode;
  };
  // A --no- form sets false, and the two booleans are set independently.
  const Case cases[] = {
      {{"--debug"}, true, false},
      {{"--no-debug"}, false, false},
      {{"--test-mode", "--debug"}, true, true},
      {{"--no-test-mode", "--debug"}, true, false},
  };
  for (const auto& c : cases) {
    const auto run = Parse(c.args);
    EXPECT_FALSE(run.outcome.should_exit) << c.args[0] << run.outcome.err;
    EXPECT_EQ(run.values.debug, c.debug) << c.args[0];
    EXPECT_EQ(run.values.test_mode, c.test_mode) << c.args[0];
  }
}

TEST(CliParse, ErrorLines) {
  const TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Names are reported as typed up to '=', so --foo=bar shows '--foo' and --= shows '--'. --no-
  // exists only for booleans, so --no-config is unknown. Only the letter after a single dash is
  // looked up, so -dx names '-d'. A separate value starting with '-' counts as missing. Any second
  // use is a repeat, whether negated, mixing short and long, or with an equal value. An enum
  // checks even an empty value against its list, and --debug=false reports the value as
  // unexpected.
  const Case cases[] = {
      {{"--foo"}, "unknown long flag '--foo'"},
      {{"--foo=bar"}, "unknown long flag '--foo'"},
      {{"--no-config"}, "unknown long flag '--no-config'"},
      {{"--no-foo"}, "unknown long flag '--no-foo'"},
      {{"--="}, "unknown long flag '--'"},
      {{"-x"}, "unknown short flag '-x'"},
      {{"-"}, "unknown short flag '-'"},
      {{"-dx"}, "unknown short flag '-d'"},
      {{"--config"}, "expected argument for flag '--config'"},
      {{"-c"}, "expected argument for flag '-c'"},
      {{"-c", "--debug"}, "expected argument for flag '-c'"},
      {{"--config", "-x"}, "expected argument for flag '--config'"},
      {{"--config", "a", "--config", "b"}, "flag 'config' cannot be repeated"},
      {{"-c", "a", "--config=b"}, "flag 'config' cannot be repeated"},
      {{"--debug", "--no-debug"}, "flag 'debug' cannot be repeated"},
      {{"--log.level=info", "--log.level=info"}, "flag 'log.level' cannot be repeated"},
      {{"--web.config.file=a", "--web.config.file=b"}, "flag 'web.config.file' cannot be repeated"},
      {{"--log.level=verbose"}, "enum value must be one of debug,info,warn,error, got 'verbose'"},
      {{"--log.level=warning"}, "enum value must be one of debug,info,warn,error, got 'warning'"},
      {{"--log.format=text"}, "enum value must be one of logfmt,json, got 'text'"},
      {{"--log.format="}, "enum value must be one of logfmt,json, got ''"},
      {{"word"}, "unexpected word"},
      {{"--debug=false"}, "unexpected false"},
      {{"--", "--debug"}, "unexpected --debug"},
      {{"--", "@x"}, "unexpected @x"},
      {{"@"}, "expected @ file to expand arguments from"},
      {{"@/nonexistent/args.txt"},
       "failed to open arguments file \"/nonexistent/args.txt\": open /nonexistent/args.txt: no such file or "
       "directory"},
      {{"@" + dir.path().string()},
       "failed to read arguments from \"" + dir.path().string() + "\": read " + dir.path().string() +
           ": is a directory"},
      // reading stops at the first error; repeats are looked for only after a complete read
      {{"--bogus", "--config", "a", "--config", "b"}, "unknown long flag '--bogus'"},
      {{"--config", "a", "--config", "b", "stray"}, "unexpected stray"},
  };
  // Every case must request exit with status 1, leave standard output empty and give exactly one
  // error line.
  for (const auto& c : cases) {
    const auto run = Parse(c.args);
    EXPECT_TRUE(run.outcome.should_exit) << c.message;
    EXPECT_EQ(run.outcome.status, 1) << c.message;
    EXPECT_EQ(run.outcome.out, "") << c.message;
    EXPECT_EQ(run.outcome.err, Error(c.message));
  }
}

// --web.listen-address alone may be given more than once: every value, in order.
TEST(CliParse, RepeatedListenAddress) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;
  };
  // An explicit value replaces the default rather than adding to it, and equal values are both
  // kept.
  const Case cases[] = {
      {{}, {":8090"}},
      {{"--web.listen-address=127.0.0.1:1"}, {"127.0.0.1:1"}},
      {{"--web.listen-address=127.0.0.1:1", "--web.listen-address", "[::1]:2"}, {"127.0.0.1:1", "[::1]:2"}},
      {{"--web.listen-address=:8090", "--web.listen-address=:8090"}, {":8090", ":8090"}},
  };
  for (const auto& c : cases) {
    const auto run = Parse(c.args);
    EXPECT_FALSE(run.outcome.should_exit) << run.outcome.err;
    EXPECT_EQ(run.values.listen_addresses, c.want) << c.args.size();
  }
}

TEST(CliParse, VersionAndHelpPrecedence) {
  const std::string version = "tarnwick version 1.0.0\n";
  const std::string help = Parse({"--help"}).outcome.err;
  ASSERT_THAT(help, testing::StartsWith("usage: tarnwick [<flags>]\n"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // --version acts the moment it is read, so later errors and repeats never show, but an error
  // read before it wins. Help waits until the whole command line is read: a later unknown flag
  // still fails it. Repeats, checked only afterwards, do not fail help, and --version anywhere
  // beats it.
  const Case cases[] = {
      {{"--version"}, 0, version},
      {{"--version", "--bogus"}, 0, version},
      {{"--bogus", "--version"}, 1, Error("unknown long flag '--bogus'")},
      {{"stray", "--version"}, 1, Error("unexpected stray")},
      {{"--help", "--version"}, 0, version},
      {{"--version", "-h"}, 0, version},
      {{"--version", "--config", "a", "--config", "b"}, 0, version},
      {{"--config", "a", "--config", "b", "--version"}, 0, version},
      {{"-h"}, 0, help},
      {{"-h", "--debug", "--debug"}, 0, help},
      {{"--help", "--bogus"}, 1, Error("unknown long flag '--bogus'")},
      {{"--bogus", "-h"}, 1, Error("unknown long flag '--bogus'")},
  };
  for (const auto& c : cases) {
    const auto run = Parse(c.args);
    EXPECT_TRUE(run.outcome.should_exit) << c.args[0];
    EXPECT_EQ(run.outcome.status, c.status) << c.args[0] << " " << c.args.back();
    EXPECT_EQ(run.outcome.out, "");
    EXPECT_EQ(run.outcome.err, c.err) << c.args[0] << " " << c.args.back();
  }
  // The negated forms clear the option instead of acting.
  EXPECT_FALSE(Parse({"--no-version", "--no-help"}).outcome.should_exit);
}

TEST(CliParse, VersionOptionExistsOnlyOnceSet) {
  cli::App app("demo");
  const std::vector<std::string> args{"--version"};
  // Without set_version, --version is an ordinary unknown flag, and the error uses the name given
  // to the App.
  EXPECT_EQ(app.Parse(args, {}).err, "demo: error: unknown long flag '--version', try --help\n");
  app.set_version("demo 2");
  // Once a version is set, it is printed as given plus a line feed, on standard error.
  EXPECT_EQ(app.Parse(args, {}).err, "demo 2\n");
}

TEST(CliParse, ArgumentFiles) {
  const TempDir dir;
  const std::string plain = dir.Write("args.txt", "--debug\n--config=/tmp/x.yaml\n");
  // Lines starting with '#' and blank or all-blank lines are skipped, a carriage return before the
  // line feed is dropped, and a last line without a line feed still counts. Each remaining line is
  // one argument, so -c takes the next line as its value.
  const std::string commented =
      dir.Write("commented.txt", "# comment\n\n   \n--debug\r\n# -c\n-c\n/tmp/x.yaml");  // no final line feed
  // A file may name another with @, and that file's arguments are read where it appears.
  const std::string nested = dir.Write("nested.txt", "--test-mode\n@" + plain + "\n");
  // A file that names itself keeps nesting until the depth limit stops it.
  const std::string self = dir.Write("self.txt", "@" + dir.Path("self.txt") + "\n");
  // Only the line end is trimmed, so the leading blanks stay part of the argument and it becomes a
  // stray word.
  const std::string stray = dir.Write("stray.txt", "  --debug\n");

  for (const auto& file : {plain, commented}) {
    const auto run = Parse({"@" + file});
    EXPECT_FALSE(run.outcome.should_exit) << run.outcome.err;
    EXPECT_TRUE(run.values.debug) << file;
    EXPECT_EQ(run.values.config, "/tmp/x.yaml") << file;
  }
  const auto n = Parse({"@" + nested, "--web.listen-address", ":9"});
  EXPECT_FALSE(n.outcome.should_exit) << n.outcome.err;
  EXPECT_TRUE(n.values.test_mode && n.values.debug);
  EXPECT_EQ(n.values.listen_addresses, std::vector<std::string>{":9"});

  // A value may come from the file when the option is the last argument before it.
  const std::string value = dir.Write("value.txt", "/from/file.yaml\n");
  EXPECT_EQ(Parse({"--config", "@" + value}).values.config, "/from/file.yaml");

  EXPECT_EQ(Parse({"@" + self}).outcome.err,
            Error("failed to read arguments from \"" + dir.Path("self.txt") + "\": argument files nested too deeply"));
  EXPECT_EQ(Parse({"@" + stray}).outcome.err, Error("unexpected   --debug"));
  // Repeats are counted across argument files and the command line alike.
  EXPECT_EQ(Parse({"@" + plain, "--debug"}).outcome.err, Error("flag 'debug' cannot be repeated"));
}

TEST(CliParse, ArgumentFileLimits) {
  const TempDir dir;
  // A 70000-byte line fails and a 60000-byte one is read whole, so the line limit lies between the
  // two.
  const std::string long_line = dir.Write("long.txt", "--config=" + std::string(70000, 'x') + "\n");
  EXPECT_EQ(Parse({"@" + long_line}).outcome.err,
            Error("failed to read arguments from \"" + long_line + "\": line too long"));
  // /dev/zero never ends a line, so reading stops at the same limit instead of growing without
  // end.
  EXPECT_EQ(Parse({"@/dev/zero"}).outcome.err, Error("failed to read arguments from \"/dev/zero\": line too long"));
  const std::string ok_line = dir.Write("ok.txt", "--config=" + std::string(60000, 'y') + "\n");
  EXPECT_EQ(Parse({"@" + ok_line}).values.config.size(), 60000u);
}
