// Feeds arbitrary command lines to the parser over the exporter's option table. The first byte
// picks the line width and the wrap measure; the rest is split into arguments at NUL and line
// feed. Argument files are confined to a scratch folder with a nested and a self-including file.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/app.hpp"
#include "exporter/options.hpp"

namespace {

// Never destroyed, so the exit handler that removes the folder can still name it.
const std::filesystem::path& ScratchDir() {
  static const std::filesystem::path* const kDir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "cli_args_fuzz.XXXXXX").string();
    const auto* made = new std::filesystem::path(::mkdtemp(pattern.data()));
    std::ofstream(*made / "a") << "--debug\n@b\n";
    std::ofstream(*made / "b") << "# comment\n\n-c\nx.yaml\n";
    std::ofstream(*made / "loop") << "@loop\n";
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(ScratchDir(), ec);
    });
    return made;
  }();
  return *kDir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::filesystem::path& dir = ScratchDir();
  // Relative @file names resolve inside the scratch folder.
  if (std::filesystem::current_path() != dir) std::filesystem::current_path(dir);

  cli::App app;
  exporter::CommandLine o;
  exporter::DeclareOptions(app, o);
  app.set_version("tarnwick version 1.0.0");

  const std::uint8_t mode = data[0];
  app.set_wrap_measure((mode & 1) != 0 ? cli::WrapMeasure::kDisplayWidth : cli::WrapMeasure::kCodePoints);
  cli::Environment env{"tarnwick", std::nullopt, std::nullopt, std::nullopt};
  if ((mode & 2) != 0) env.columns = std::to_string(static_cast<int>(mode >> 2) - 8);

  std::vector<std::string> args(1);
  for (std::size_t i = 1; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\0' || c == '\n') {
      args.emplace_back();
    } else {
      args.back().push_back(c);
    }
  }
  for (std::string& arg : args) {
    // Keep argument files inside the scratch folder: no absolute paths, no climbing out.
    if (arg.starts_with("@")) {
      for (char& c : arg) {
        if (c == '/') c = '_';
      }
    }
  }
  const cli::Outcome outcome = app.Parse(args, env);
  if (!outcome.should_exit && !outcome.out.empty()) std::abort();
  if (outcome.should_exit && outcome.status == 1 && !outcome.err.ends_with(", try --help\n")) std::abort();
  return 0;
}
