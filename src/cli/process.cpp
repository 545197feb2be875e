// The parts of the command line that touch the process: argv, the environment, terminals.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/write_all.hpp"
#include "cli/app.hpp"

namespace cli {

namespace {

std::optional<int> TerminalWidth(int fd) {
  if (::isatty(fd) != 1) return std::nullopt;
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return static_cast<int>(size.ws_col);
}

// The last element of a path, as a file name: "/usr/bin/tarnwick" -> "tarnwick".
std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

Environment ProcessEnvironment(const char* argv0) {
  Environment env;
  env.app_name = BaseName(argv0 != nullptr ? argv0 : "");
  if (const char* columns = std::getenv("COLUMNS")) env.columns = columns;
  env.stderr_width = TerminalWidth(STDERR_FILENO);
  env.stdout_width = TerminalWidth(STDOUT_FILENO);
  return env;
}

std::optional<int> ParseProcessArgs(App& app, int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const Outcome outcome = app.Parse(args, ProcessEnvironment(argc > 0 ? argv[0] : nullptr));
  if (!outcome.should_exit) return std::nullopt;
  // A failed write changes no status.
  if (base::WriteAll(STDOUT_FILENO, outcome.out) != 0) {
    // Standard output is gone; standard error still gets its part.
  }
  if (base::WriteAll(STDERR_FILENO, outcome.err) != 0) {
    // Nowhere is left to report it.
  }
  return outcome.status;
}

}  // namespace cli
