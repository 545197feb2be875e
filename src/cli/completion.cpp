/*
 * Answers the program's own completion queries and writes bash and zsh scripts that make them.
 * Completions prints nothing after "--" or while an option value is being typed; otherwise it
 * prints every non-hidden flag whose "--name" begins with the current word, plus "--no-name" for
 * boolean flags once "--no-" is typed. The scripts run the program with --completion-bash and the
 * words up to the cursor, offer its lines as candidates, and fall back to file names when it
 * prints none.
 */
#include "cli/completion.hpp"

namespace cli {

namespace {

// When s is shorter than prefix, the substring is shorter too and cannot compare equal, so no
// length check is needed.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Whether word, as typed, is a text option that takes the next word as its value.
bool TakesValue(const App& app, std::string_view word) {
  if (StartsWith(word, "--")) {
    // "--config=x" already holds its value, so the next word is not one.
    if (word.find('=') != std::string_view::npos) return false;
    const Flag* f = app.FindLong(word.substr(2));
    return f != nullptr && f->kind() == Kind::kText;
  }
  // Only the two-character form is checked; any longer word with a single dash gives false.
  if (word.size() == 2 && word[0] == '-') {
    const Flag* f = app.FindShort(word.substr(1));
    return f != nullptr && f->kind() == Kind::kText;
  }
  return false;
}

// A name usable in a shell function: letters, digits and underscores.
std::string Identifier(std::string_view name) {
  // Example: "my-app" gives "_my_app_completion"; the leading underscore keeps a name that begins
  // with a digit usable.
  std::string out = "_";
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    out.push_back(ok ? c : '_');
  }
  return out + "_completion";
}

// The name as one single-quoted shell word.
std::string ShellWord(std::string_view name) {
  std::string out = "'";
  for (const char c : name) {
    if (c == '\'') {
      // Closes the quote, adds an escaped quote and reopens it: "it's" becomes 'it'\''s'.
      out.append("'\\''");
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// The name on a comment line: line breaks would end the comment.
std::string CommentText(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = '?';
  }
  return out;
}

// "# <shell> completion for <name>; load it with: source <(<name> --completion-script-<shell>)"
std::string HowToLoad(std::string_view shell, std::string_view app_name) {
  const std::string shown = CommentText(app_name);
  std::string out;
  out.append("# ").append(shell).append(" completion for ").append(shown).append("; load it with: source <(");
  out.append(shown).append(" --completion-script-").append(shell).append(")\n");
  return out;
}

}  // namespace

std::string Completions(const App& app, std::span<const std::string> words) {
  const std::string_view current = words.empty() ? std::string_view() : std::string_view(words.back());
  const std::size_t n = words.size();
  // The last word is the one being completed, so a "--" counts only before it.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (words[i] == "--") return {};  // only arguments follow, and the program takes none
  }
  // bash splits "--config=/tmp" into "--config", "=", "/tmp"; zsh keeps it whole.
  if (n >= 2 && TakesValue(app, words[n - 2]) && !StartsWith(current, "-")) return {};
  if (n >= 3 && words[n - 2] == "=" && TakesValue(app, words[n - 3])) return {};
  if (StartsWith(current, "--") && current.find('=') != std::string_view::npos) return {};

  std::string out;
  // "--no-" forms appear only after the user types "--no-", so a plain listing keeps one entry per
  // flag.
  const bool negated = StartsWith(current, "--no-");
  for (const Flag& f : app.flags()) {
    if (f.is_hidden()) continue;
    std::string candidate = "--" + f.name();
    if (StartsWith(candidate, current)) out.append(candidate).push_back('\n');
    if (negated && f.kind() == Kind::kBoolean) {
      candidate = "--no-" + f.name();
      if (StartsWith(candidate, current)) out.append(candidate).push_back('\n');
    }
  }
  return out;
}

std::string BashCompletionScript(std::string_view app_name) {
  const std::string fn = Identifier(app_name);
  std::string out = HowToLoad("bash", app_name);
  out.append(fn).append("() {\n");
  out.append(
      "    local cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
      "    local IFS=$'\\n'\n"
      "    local opts\n"
      "    opts=$(\"${COMP_WORDS[0]}\" --completion-bash \"${COMP_WORDS[@]:1:COMP_CWORD}\" 2>/dev/null)\n"
      "    if [[ -n \"$opts\" ]]; then\n"
      "        COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
      "    else\n"
      "        # an option value: offer file names\n"
      "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      "    fi\n"
      "    return 0\n"
      "}\n");
  // The program name goes in as one quoted shell word, so a name with blanks or quotes is still
  // bound to the function.
  out.append("complete -F ").append(fn).append(" ").append(ShellWord(app_name)).append("\n");
  return out;
}

std::string ZshCompletionScript(std::string_view app_name) {
  const std::string fn = Identifier(app_name);
  std::string out = "#compdef " + CommentText(app_name) + "\n" + HowToLoad("zsh", app_name);
  out.append(fn).append("() {\n");
  out.append(
      "    local -a opts\n"
      "    opts=(${(f)\"$(\"${words[1]}\" --completion-bash \"${(@)words[2,CURRENT]}\" 2>/dev/null)\"})\n"
      "    if (( ${#opts} )); then\n"
      "        compadd -- \"${opts[@]}\"\n"
      "    else\n"
      "        _files\n"
      "    fi\n"
      "}\n");
  out.append("if (( ! ${+functions[compdef]} )); then\n    autoload -Uz compinit && compinit\nfi\n");
  out.append("compdef ").append(fn).append(" ").append(ShellWord(app_name)).append("\n");
  return out;
}

}  // namespace cli
