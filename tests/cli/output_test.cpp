// The parser's hidden options: long help, man page, completion scripts and completions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/completion.hpp"
#include "cli/man.hpp"
#include "support/temp_dir.hpp"
#include "test_support.hpp"

using cli_test::Parse;

namespace {

// Exit status of a shell command (-1 when it did not exit normally or could not be started) and
// everything it wrote to standard output.
struct Command {
  int status;
  std::string output;
};

// Runs a shell command with input on its standard input; returns its status and standard output.
Command Shell(const std::string& command, const std::string& input) {
  // The input goes through a file in a temporary directory that lives until the function returns,
  // after pclose has waited for the command to end.
  const test_support::TempDir dir;
  const std::string in = dir.Write("in", input);
  Command result{-1, {}};
  // The braces group the command so the input redirection covers every part of it, pipelines and
  // lists included, not only its last simple command.
  if (FILE* p = ::popen(("{ " + command + "; } < '" + in + "'").c_str(), "r")) {
    std::array<char, 4096> buf;
    // Reads until fread returns 0 at the end of the output, appending each chunk as it arrives.
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) result.output.append(buf.data(), n);
    const int status = ::pclose(p);
    // WEXITSTATUS is read only when WIFEXITED holds; a command ended any other way, such as by a
    // signal, reports -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return result;
}

bool HaveProgram(const std::string& name) {
  // command -v succeeds only when the shell finds the name; its output and errors are discarded,
  // so only the status counts.
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

TEST(CliHidden, HiddenOptionsWriteToStandardOutput) {
  // Each hidden option exits with status 0 and writes only to standard output, unlike the help
  // screen, which goes to standard error.
  for (const char* option : {"--help-long", "--help-man", "--completion-script-bash", "--completion-script-zsh"}) {
    const auto run = Parse({option, "--bogus"});  // they act before a later error, like --version
    EXPECT_TRUE(run.outcome.should_exit) << option;
    EXPECT_EQ(run.outcome.status, 0) << option;
    EXPECT_EQ(run.outcome.err, "") << option;
    EXPECT_NE(run.outcome.out, "") << option;
  }
  // Not listed on the help screen.
  const std::string help = Parse({"-h"}).outcome.err;
  // A boolean row shows as --[no-]name, so the absence of that form shows that none of these is
  // listed.
  for (const char* hidden : {"help-long", "help-man", "completion-bash", "completion-script-bash"}) {
    EXPECT_THAT(help, testing::Not(testing::HasSubstr(std::string("--[no-]") + hidden)));
  }
}

TEST(CliHidden, LongHelpListsEveryOption) {
  const std::string out = Parse({"--help-long"}).outcome.out;
  // Long help keeps the help screen's header and layout but also lists the hidden options.
  EXPECT_THAT(out, testing::StartsWith("usage: tarnwick [<flags>]\n\n\nFlags:\n  -h, --[no-]help  "));
  for (const char* row : {"      --[no-]help-long  ", "      --[no-]completion-bash  ",
                          "      --dhcpd.leases-file=\"/var/lib/dhcpd/dhcpd.leases\"  \n",
                          "  -c, --config=\"/etc/kelm-exporter/tarnwick.yaml\"  \n"}) {
    EXPECT_THAT(out, testing::HasSubstr(row));
  }
}

TEST(CliHidden, LongHelpOnlyOptionsShowInLongHelpManPageAndCompletionsNotOnTheHelpScreen) {
  const std::string help = Parse({"--help"}).outcome.err;
  const std::string long_help = Parse({"--help-long"}).outcome.out;
  const std::string man = Parse({"--help-man"}).outcome.out;
  // Completing "--pools" asks for every option that starts with it, which are the ones the help
  // screen leaves out.
  const std::string completions = Parse({"--completion-bash", "--pools"}).outcome.out;
  for (const char* row :
       {"--pools.report=FORM", "--pools.warning=PERCENT", "--pools.critical=PERCENT", "--pools.min-free=N",
        "--web.config.file=FILE", "--[no-]web.systemd-socket", "--log.level=\"info\"", "--log.format=\"logfmt\""}) {
    // The option name is the row up to its '='. A boolean row has none, so find returns npos and
    // substr keeps the whole row.
    const std::string name = std::string(row).substr(0, std::string(row).find('='));
    EXPECT_THAT(help, testing::Not(testing::HasSubstr(name))) << row;
    // Six blanks: the usual two-blank indent plus four standing in for a short alias.
    EXPECT_THAT(long_help, testing::HasSubstr(std::string("      ") + row)) << row;
  }
  EXPECT_THAT(help, testing::Not(testing::HasSubstr("--pools."))) << help;
  // The man page sets the name in bold and the value in italics, writing each dash of the name as
  // \- while the dot stays as is.
  EXPECT_THAT(man, testing::HasSubstr("\\fB\\-\\-pools.warning\\fR=\\fIPERCENT\\fR\n"));
  EXPECT_THAT(man, testing::HasSubstr("\\fB\\-\\-log.format\\fR=\\fI\"logfmt\"\\fR\n"));
  // What may be repeated is marked where there is room for it.
  EXPECT_THAT(long_help, testing::HasSubstr("      --web.listen-address=\":8090\" ...  \n"));
  EXPECT_THAT(man, testing::HasSubstr("\\fB\\-\\-web.listen\\-address\\fR=\\fI\":8090\"\\fR ...\n"));
  // The help screen shows no repeat marker, not even for the repeatable listen address.
  EXPECT_THAT(help, testing::Not(testing::HasSubstr(" ...")));
  EXPECT_THAT(completions, testing::HasSubstr("--pools.report\n--pools.warning\n--pools.critical\n--pools.min-free\n"));
  // Accepted like any option.
  const auto run = Parse({"--pools.report=json", "--pools.min-free", "3"});
  EXPECT_FALSE(run.outcome.should_exit);
  EXPECT_EQ(run.values.pools.report, "json");
  EXPECT_EQ(run.values.pools.min_free, "3");
}

TEST(CliHidden, ManPageRendersWithoutWarnings) {
  const std::string page = Parse({"--help-man"}).outcome.out;
  // .TH carries the upper-cased name, section 1, an empty date field and the version line.
  EXPECT_THAT(page, testing::StartsWith(".TH \"TARNWICK\" 1 \"\" \"tarnwick version 1.0.0\""));
  EXPECT_THAT(page,
              testing::HasSubstr("\\fB\\-c\\fR, \\fB\\-\\-config\\fR=\\fI\"/etc/kelm\\-exporter/tarnwick.yaml\"\\fR\n"
                                 "Configuration file\n"));
  if (!HaveProgram("man")) GTEST_SKIP() << "man is not installed";
  // The page defines a '?' fallback for this code point, which groff uses only when the output
  // device has no glyph for it.
  EXPECT_THAT(page, testing::HasSubstr(".if !c\\[u5B50] .char \\[u5B50] ?\n"));
  for (const char* locale : {"C.UTF-8", "C"}) {
    const std::string env = std::string("LC_ALL=") + locale + " MANWIDTH=80 ";
    // Redirections apply left to right: standard error goes to the pipe, then standard output is
    // discarded, so only diagnostics are captured. Both the UTF-8 and the plain C locale must
    // produce none.
    const Command warnings = Shell(env + "man --warnings -l - 2>&1 >/dev/null", page);
    EXPECT_EQ(warnings.status, 0) << locale;
    EXPECT_EQ(warnings.output, "") << locale;
    // Without --warnings, man must stay silent as well; its status is not checked here.
    const Command plain = Shell(env + "man -l - 2>&1 >/dev/null", page);
    EXPECT_EQ(plain.output, "") << locale;
  }
  // Rendered at 100 columns, the long option row and the help line with wide characters both come
  // out whole.
  const Command rendered = Shell("LC_ALL=C.UTF-8 MANWIDTH=100 man -l - 2>/dev/null", page);
  EXPECT_THAT(rendered.output, testing::HasSubstr("--dhcpd.leases-file=\"/var/lib/dhcpd/dhcpd.leases\""));
  EXPECT_THAT(rendered.output, testing::HasSubstr("DHCP 子网配置，格式：subnet1=start1-end1,subnet2=start2-end2"));
}

TEST(CliHidden, ManPageSectionsFollowTheOptions) {
  cli::App app("demo");
  std::string value;
  app.AddFlag("level", "How much").String(&value);
  app.AddManSection("FILES", "First paragraph, with a - and a \\.\n\n.Second paragraph\nwrapped.");
  const std::string page = cli::ManPage(app, "demo");
  // A blank line splits paragraphs and a single line break inside one becomes a space. "-" becomes
  // \-, a backslash becomes \e, and a line starting with '.' gets \& in front so it is not read as
  // a request.
  EXPECT_THAT(page, testing::EndsWith("How much\n.SH \"FILES\"\n.PP\nFirst paragraph, with a \\- and a \\e.\n"
                                      ".PP\n\\&.Second paragraph wrapped.\n"));
}

TEST(CliHidden, ManPageNameDescriptionItemsAndExamples) {
  cli::App app("demo");
  bool quiet = false;
  app.AddFlag("quiet", "Say less").Boolean(&quiet);
  // The summary follows the name after \- in NAME, with its own dashes escaped too.
  app.set_man_summary("does a - thing");
  app.set_man_description("What it does.\n\nMore, with a \\.");
  // An item with empty text still gets a body line, \&, so .TP has something to tag.
  app.AddManSection("CONFIGURATION", "Keys:", {{"web.port", "(integer) The port."}, {"empty", ""}});
  // In the last paragraph only one line is indented, so it stays text: "Then" and "  not an
  // example." are joined by one space and the two blanks are kept, giving three.
  app.AddManSection("EXAMPLES", "Run it:\n\n  demo --quiet \\\n    --x\n  .y\n\nThen\n  not an example.");
  const std::string page = cli::ManPage(app, "demo");
  // NAME as whatis reads it, DESCRIPTION between the synopsis and the options.
  EXPECT_THAT(page, testing::HasSubstr(".SH NAME\ndemo \\- does a \\- thing\n.SH SYNOPSIS\n.B \"demo\"\n"
                                       "[\\fI<flags>\\fR]\n.SH DESCRIPTION\n.PP\nWhat it does.\n"
                                       ".PP\nMore, with a \\e.\n.SH OPTIONS\n"));
  // Items as tagged paragraphs after the section's text; an example block kept line for line (its leading
  // two blanks dropped, a line starting with . made harmless); a paragraph with one plain line is text.
  EXPECT_THAT(page, testing::EndsWith(".SH \"CONFIGURATION\"\n.PP\nKeys:\n"
                                      ".TP\n\\fBweb.port\\fR\n(integer) The port.\n"
                                      ".TP\n\\fBempty\\fR\n\\&\n"
                                      ".SH \"EXAMPLES\"\n.PP\nRun it:\n"
                                      ".PP\n.RS 4\n.nf\ndemo \\-\\-quiet \\e\n  \\-\\-x\n\\&.y\n"
                                      ".fi\n.RE\n"
                                      ".PP\nThen   not an example.\n"));
  if (!HaveProgram("man")) GTEST_SKIP() << "man is not installed";
  const Command warnings = Shell("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l - 2>&1 >/dev/null", page);
  EXPECT_EQ(warnings.output, "");
  const Command rendered = Shell("LC_ALL=C.UTF-8 MANWIDTH=80 man -l - 2>/dev/null", page);
  // The rendered example keeps its line breaks: the continuation line stays further indented, and
  // the .y line prints as plain .y.
  EXPECT_THAT(rendered.output, testing::ContainsRegex("demo --quiet \\\\\n +  --x\n +\\.y\n"));
  if (!HaveProgram("lexgrog")) GTEST_SKIP() << "lexgrog is not installed";
  const test_support::TempDir dir;
  const std::string file = dir.Write("demo.1", page);
  // lexgrog parses NAME the way whatis does, so the expected one-line summary shows the section
  // reads as intended.
  const Command whatis = Shell("lexgrog '" + file + "'", "");
  EXPECT_EQ(whatis.status, 0) << whatis.output;
  EXPECT_EQ(whatis.output, file + ": \"demo - does a - thing\"\n");
}

TEST(CliHidden, CompletionAnswers) {
  struct Case {
    std::vector<std::string> words;
    std::string out;
  };
  // The words after --completion-bash are the command line, and the last one is the word being
  // completed. Option names are offered only for a word that starts with a dash, and --no- forms
  // only when the word asks for them. A text option's value, inline or separate, and anything
  // after -- get no answer.
  const Case cases[] = {
      {{"--dh"}, "--dhcpd.leases-file\n--dhcpd.subnets\n"},
      {{"--web"}, "--web.listen-address\n--web.telemetry-path\n--web.config.file\n--web.systemd-socket\n"},
      {{"--debug", "--ver"}, "--version\n"},
      {{"--no-d"}, "--no-debug\n"},
      {{"--help-"}, ""},  // hidden options are not offered
      {{"--config", ""}, ""},
      {{"-c", "/et"}, ""},
      {{"--config", "=", "/et"}, ""},
      {{"--config=/et"}, ""},
      {{"--", "--d"}, ""},
      {{"-"},
       "--help\n--dhcpd.leases-file\n--test-mode\n--dhcpd.subnets\n--config\n--web.listen-address\n"
       "--web.telemetry-path\n--debug\n--web.config.file\n--web.systemd-socket\n--log.level\n--log.format\n"
       "--pools.report\n--pools.warning\n--pools.critical\n--pools.min-free\n--version\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--completion-bash"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const auto run = Parse(args);
    EXPECT_TRUE(run.outcome.should_exit);
    EXPECT_EQ(run.outcome.status, 0);
    EXPECT_EQ(run.outcome.out, c.out) << c.words.back();
  }
  // Completion wins over the options before it; an error before it still wins.
  EXPECT_EQ(Parse({"--version", "--completion-bash", "--dhcpd.s"}).outcome.out, "--dhcpd.subnets\n");
  EXPECT_EQ(Parse({"--bogus", "--completion-bash", "--d"}).outcome.status, 1);
}

TEST(CliHidden, BashScriptCompletesOptionNames) {
  if (!HaveProgram("bash")) GTEST_SKIP() << "bash is not installed";
  const std::string script = Parse({"--completion-script-bash"}).outcome.out;
  EXPECT_THAT(script, testing::HasSubstr("complete -F _tarnwick_completion 'tarnwick'\n"));
  // The script calls back the program named in the command line, here the demo executable.
  const std::string demo = CLI_DEMO_PATH;
  // try sets COMP_WORDS to its arguments and COMP_CWORD to the last index, as bash does while
  // completing the final word. It then prints each reply followed by '|'.
  const std::string probe =
      "try() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); COMPREPLY=();"
      " _tarnwick_completion; printf '%s|' \"${COMPREPLY[@]}\"; echo; }\n"
      "try '" +
      demo +
      "' --dhcp\n"
      "try '" +
      demo +
      "' --debug --web.t\n"
      "try '" +
      demo + "' -c /nonexistent-dir-for-test/\n";
  // bash reads the script and then the probe from standard input, so the completion function is
  // defined before try calls it.
  const Command result = Shell("bash", script + probe);
  EXPECT_EQ(result.status, 0);
  // With no replies printf still prints its format once, so the value after -c, which gets no
  // reply, shows as a lone '|'.
  EXPECT_EQ(result.output, "--dhcpd.leases-file|--dhcpd.subnets|\n--web.telemetry-path|\n|\n");
}

TEST(CliHidden, ZshScriptCompletesOptionNames) {
  const std::string script = Parse({"--completion-script-zsh"}).outcome.out;
  EXPECT_THAT(script, testing::StartsWith("#compdef tarnwick\n"));
  EXPECT_THAT(script, testing::HasSubstr("--completion-bash"));
  EXPECT_THAT(script, testing::HasSubstr("compdef _tarnwick_completion 'tarnwick'\n"));
  if (!HaveProgram("zsh")) GTEST_SKIP() << "zsh is not installed";
  // zsh -n only parses the script, which finds syntax errors without running anything.
  EXPECT_EQ(Shell("zsh -n", script).status, 0);
  // Stand-ins for the completion system's functions show what the script hands to it.
  const std::string demo = CLI_DEMO_PATH;
  // words is 1-based in zsh, so CURRENT=2 points at --dh and CURRENT=3 at the value after -c,
  // where the script calls _files. compadd drops its first argument and prints the rest one per
  // line.
  const std::string probe =
      "compdef() { : }\n"
      "_files() { print -r -- FILES }\n"
      "compadd() { shift; print -rl -- \"$@\" }\n" +
      script + "words=('" + demo +
      "' --dh); CURRENT=2; _tarnwick_completion\n"
      "words=('" +
      demo + "' -c /x); CURRENT=3; _tarnwick_completion\n";
  const Command result = Shell("zsh -f", probe);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "--dhcpd.leases-file\n--dhcpd.subnets\nFILES\n");
}

TEST(CliHidden, ScriptsQuoteOddApplicationNames) {
  const std::string name = "my tool'\nrm -rf x";
  const std::string script = cli::BashCompletionScript(name);
  // Trace: the space, quote, newline, blank and dash in the name each become '_', giving
  // _my_tool__rm__rf_x_completion. The complete line single-quotes the raw name, writing the
  // embedded quote as '\''.
  EXPECT_THAT(script, testing::HasSubstr("complete -F _my_tool__rm__rf_x_completion 'my tool'\\''\nrm -rf x'\n"));
  // In the header comment the newline shows as '?', so the rest of the name stays on the comment
  // line.
  EXPECT_THAT(script, testing::StartsWith("# bash completion for my tool'?rm -rf x;"));
}

TEST(CliProcess, NameStreamsAndExitStatusOfARealProcess) {
  // Each command runs in bash with the demo executable in $DEMO.
  const std::string run_in_bash = std::string("DEMO='") + CLI_DEMO_PATH + "' bash -c ";
  struct Case {
    std::string command;
    int status;
    std::string output;
  };
  // exec -a sets the program path the demo sees: "/opt/x/mytool" and "mytool/" both give mytool.
  // Version and help go to standard error, so discarding it leaves nothing. With COLUMNS=46, sed
  // keeps the first option's two wrapped rows.
  const Case cases[] = {
      // the application name is the last element of the program path
      {"exec -a /opt/x/mytool \"$DEMO\" --bogus 2>&1", 1, "mytool: error: unknown long flag '--bogus', try --help\n"},
      {"exec -a mytool/ \"$DEMO\" -c 2>&1", 1, "mytool: error: expected argument for flag '-c', try --help\n"},
      {"\"$DEMO\" --version 2>&1 >/dev/null", 0, "tarnwick version 1.0.0\n"},
      {"\"$DEMO\" --version 2>/dev/null", 0, ""},
      {"\"$DEMO\" -h 2>/dev/null", 0, ""},
      {"\"$DEMO\" -c x --debug", 0, "config=x debug=1\n"},
      {"\"$DEMO\" --completion-bash --web.l", 0, "--web.listen-address\n"},
      {"COLUMNS=46 exec -a tarnwick \"$DEMO\" -h 2>&1 | sed -n 5,6p", 0,
       "  -h, --[no-]help       Show context-sensitive\n                        help (also try\n"},
  };
  for (const auto& c : cases) {
    const Command result = Shell(run_in_bash + "'" + c.command + "'", "");
    EXPECT_EQ(result.status, c.status) << c.command;
    EXPECT_EQ(result.output, c.output) << c.command;
  }
}
