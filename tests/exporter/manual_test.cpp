// The program's man page: every section in order, NAME as whatis reads it, every configuration key.
#include "exporter/manual.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "cli/app.hpp"
#include "cli/man.hpp"
#include "exporter/config.hpp"
#include "exporter/config_keys.hpp"
#include "exporter/options.hpp"
#include "support/temp_dir.hpp"

namespace {

std::string ProgramManPage() {
  exporter::CommandLine line;
  cli::App app;
  exporter::DeclareOptions(app, line);
  app.set_version("tarnwick version 1.0.0");
  return cli::ManPage(app, "tarnwick");
}

// Standard output of a shell command; its status in *status.
std::string RunShell(const std::string& command, int* status) {
  std::string out;
  *status = -1;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buf;
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
    const int s = ::pclose(p);
    *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  }
  return out;
}

bool HaveProgram(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(ManPage, HasEverySectionInOrder) {
  const std::string page = ProgramManPage();
  std::vector<std::string> titles;
  for (std::size_t at = page.find(".SH "); at != std::string::npos; at = page.find("\n.SH ", at + 1)) {
    const std::size_t start = page.find(".SH ", at) + 4;
    std::string title = page.substr(start, page.find('\n', start) - start);
    if (title.size() >= 2 && title.front() == '"') title = title.substr(1, title.size() - 2);
    titles.push_back(title);
  }
  EXPECT_THAT(titles, testing::ElementsAre("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "CONFIGURATION", "POOLS",
                                           "POOL PAGES AND REPORT", "LEASE EVENTS", "FILES", "EXAMPLES", "SEE ALSO"));
  // The report's options: in the man page, though not on the --help screen.
  const std::string options =
      page.substr(page.find(".SH OPTIONS"), page.find(".SH \"CONFIGURATION\"") - page.find(".SH OPTIONS"));
  for (const char* option :
       {"\\fB\\-\\-pools.report\\fR=\\fIFORM\\fR\n", "\\fB\\-\\-pools.warning\\fR=\\fIPERCENT\\fR\n",
        "\\fB\\-\\-pools.critical\\fR=\\fIPERCENT\\fR\n", "\\fB\\-\\-pools.min\\-free\\fR=\\fIN\\fR\n"}) {
    EXPECT_THAT(options, testing::HasSubstr(option));
  }
  EXPECT_THAT(page, testing::HasSubstr(".SH NAME\ntarnwick \\- Prometheus exporter for ISC DHCP server leases, "
                                       "pools and failover\n"));
}

TEST(ManPage, ConfigurationListsEveryKeyWithTypeAndDefault) {
  const std::string page = ProgramManPage();
  const std::string section =
      page.substr(page.find(".SH \"CONFIGURATION\""), page.find(".SH \"POOLS\"") - page.find(".SH \"CONFIGURATION\""));
  for (const exporter::ConfigKey& k : exporter::ConfigKeys()) {
    EXPECT_THAT(section, testing::HasSubstr(".TP\n\\fB" + cli::RoffText(k.key) + "\\fR\n(" + cli::RoffText(k.type)))
        << k.key;
    if (!k.default_text.empty()) {
      EXPECT_THAT(section, testing::HasSubstr(cli::RoffText(std::string(k.key)) + "\\fR\n(" + cli::RoffText(k.type) +
                                              ", default " + cli::RoffText(k.default_text) + ") "))
          << k.key;
    }
  }
}

// The reference table and the loader's schema name the same keys, so the man page cannot miss one or
// describe one the loader does not read.
TEST(ManPage, ReferenceTableMatchesTheLoadersKeys) {
  std::vector<std::string> documented;
  for (const exporter::ConfigKey& k : exporter::ConfigKeys()) {
    documented.emplace_back(k.key);
    EXPECT_FALSE(k.type.empty()) << k.key;
    EXPECT_FALSE(k.meaning.empty()) << k.key;
  }
  const std::vector<std::string> decoded = exporter::DecodedKeys();
  EXPECT_THAT(decoded, testing::Contains("web.readHeaderTimeout"));
  EXPECT_THAT(decoded, testing::Contains("pools[].name"));
  EXPECT_EQ(std::set<std::string>(documented.begin(), documented.end()),
            std::set<std::string>(decoded.begin(), decoded.end()));
  EXPECT_EQ(documented.size(), decoded.size()) << "a key listed twice";
}

TEST(ManPage, FilesNameTheProgramsOwnPaths) {
  const std::string page = ProgramManPage();
  for (const std::string& path :
       {std::string(exporter::kDefaultConfigFile), std::string("/usr/share/icons/hicolor/48x48/apps/plovet.png"),
        std::string("/tmp/dhcpd_test.leases"), std::string("/var/lib/dhcpd/dhcpd.leases")}) {
    EXPECT_THAT(page, testing::HasSubstr(".TP\n\\fB" + cli::RoffText(path) + "\\fR\n")) << path;
  }
}

TEST(ManPage, RendersWithoutWarningsAndWhatisReadsItsName) {
  if (!HaveProgram("man") || !HaveProgram("lexgrog")) GTEST_SKIP() << "man or lexgrog is not installed";
  const test_support::TempDir dir;
  const std::string file = dir.Write("tarnwick.1", ProgramManPage());
  int status = 0;
  const std::string warnings =
      RunShell("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l '" + file + "' 2>&1 >/dev/null", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(warnings, "");
  const std::string whatis = RunShell("lexgrog '" + file + "'", &status);
  EXPECT_EQ(status, 0) << whatis;
  EXPECT_EQ(whatis, file + ": \"tarnwick - Prometheus exporter for ISC DHCP server leases, pools and failover\"\n");
}

}  // namespace
