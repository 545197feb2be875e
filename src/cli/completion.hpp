// Shell completion: scripts for bash and zsh, and the answers they ask the program for with
// "--completion-bash <words...>".
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cli/app.hpp"

namespace cli {

// Completions for the words typed after the program name; the last word is the one being
// completed (possibly empty). One candidate per line; no output when an option value is being
// typed, so that the shell falls back to file names.
[[nodiscard]] std::string Completions(const App& app, std::span<const std::string> words);

// Scripts to source in bash or zsh; both call the program itself for the candidates.
[[nodiscard]] std::string BashCompletionScript(std::string_view app_name);
[[nodiscard]] std::string ZshCompletionScript(std::string_view app_name);

}  // namespace cli
