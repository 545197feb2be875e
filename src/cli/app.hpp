// A table-driven command-line parser: options are declared once, and the parse, the error lines,
// the help screen, the man page and the shell completions are all derived from that table.
//
//   cli::App app;
//   app.AddFlag("config", "Configuration file").ShortAlias('c').DefaultValue("/etc/x.yaml").String(&config);
//   app.AddFlag("debug", "Enable debug mode").Boolean(&debug);
//   app.HelpAlias('h');
//   app.set_version("x version 1.0.0");
//   if (auto status = cli::ParseProcessArgs(app, argc, argv)) return *status;  // printed, the run ends
//
// Syntax: --name value, --name=value (the value may be empty), -c value, -cvalue; a value that
// begins with '-' must be joined. Boolean options take no value: --x sets, --no-x clears. "--" ends
// the options. @file is replaced by the file's lines (lines beginning with # and blank lines are
// skipped). Each option may be given once, unless declared with Strings(). No positional arguments
// are accepted.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace cli {

enum class Kind : std::uint8_t { kText, kBoolean };

// What the help screen counts when it wraps help texts at the line width.
enum class WrapMeasure : std::uint8_t {
  kCodePoints,    // one column per character
  kDisplayWidth,  // East Asian wide and full-width characters take two columns
};

// The parser's own options, which act instead of being stored.
enum class Builtin : std::uint8_t {
  kNone,
  kHelp,
  kVersion,
  kHelpLong,
  kHelpMan,
  kCompletionBash,
  kScriptBash,
  kScriptZsh
};

class App;

// A term of a man page section and the text under it ("maxAge" and what it sets).
struct ManItem {
  std::string term;
  std::string text;
};

struct ManSection {
  std::string title;
  std::string text;
  std::vector<ManItem> items;
};

// One declared option; a builder while declaring, read by the help, man page and completions.
// An option left without String() or Boolean() is a boolean that binds no variable.
class Flag {
 public:
  Flag& ShortAlias(char letter);
  Flag& DefaultValue(std::string value);
  // A text option bound to *target (filled with the value or the default after a successful parse).
  Flag& String(std::string* target);
  // A text option that may be given more than once, bound to *target (every value given, in order;
  // the default alone when none is given).
  Flag& Strings(std::vector<std::string>* target);
  // A boolean option bound to *target (true, false, or its default: "true" or "1" for true).
  Flag& Boolean(bool* target);
  // A text option whose value must be one of values; any other is refused as a command-line error.
  Flag& Enum(std::vector<std::string> values);
  // Accepted but not listed on the help screen.
  Flag& Hidden();
  // Listed by --help-long, the man page and the completions, but not on the short --help screen,
  // which stays as it is when options for occasional use are added.
  Flag& LongHelpOnly();
  // The name shown for the value of a text option without a default ("PERCENT"), instead of the
  // option's name in capitals.
  Flag& PlaceHolder(std::string text);

  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  [[nodiscard]] const std::string& help() const noexcept { return help_; }
  [[nodiscard]] char alias() const noexcept { return alias_; }  // '\0' for none
  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] bool is_hidden() const noexcept { return hidden_; }
  [[nodiscard]] bool is_long_help_only() const noexcept { return long_help_only_; }
  [[nodiscard]] bool is_repeatable() const noexcept { return list_target_ != nullptr; }
  [[nodiscard]] const std::vector<std::string>& enum_values() const noexcept { return enum_values_; }
  [[nodiscard]] const std::optional<std::string>& default_text() const noexcept { return default_; }
  [[nodiscard]] Builtin builtin() const noexcept { return builtin_; }

  // The value shown after "=" for a text option: the default quoted, or the name in capitals.
  [[nodiscard]] std::string Placeholder() const;

 private:
  friend class App;
  Flag(std::string name, std::string help, Builtin builtin);

  std::string name_;
  std::string help_;
  char alias_ = '\0';
  Kind kind_ = Kind::kBoolean;
  bool hidden_ = false;
  bool long_help_only_ = false;
  std::string placeholder_;
  std::optional<std::string> default_;
  std::vector<std::string> enum_values_;  // empty: any value
  std::string* text_target_ = nullptr;
  std::vector<std::string>* list_target_ = nullptr;
  bool* bool_target_ = nullptr;
  Builtin builtin_;
};

// What the parse needs from the process, gathered once by ProcessEnvironment().
struct Environment {
  std::string app_name;                // "" uses the App's own name
  std::optional<std::string> columns;  // the COLUMNS variable, if set
  std::optional<int> stderr_width;     // column count of standard error, if it is a terminal
  std::optional<int> stdout_width;     // column count of standard output, if it is a terminal
};

// The result of a parse. When should_exit is set, the caller writes out and err to standard
// output and standard error and ends the process with status; otherwise the variables are filled.
struct Outcome {
  bool should_exit = false;
  int status = 0;
  std::string out;
  std::string err;
};

class App {
 public:
  explicit App(std::string name = {});

  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Declares an option; declaration order is help-screen order. Declaring a name twice is a
  // programming error and aborts.
  Flag& AddFlag(std::string long_name, std::string help);

  // Sets the version text; the first call adds --version at this point of the declaration order.
  void set_version(std::string text);
  // Gives --help a one-letter alias.
  void HelpAlias(char letter);
  void set_wrap_measure(WrapMeasure measure) noexcept { measure_ = measure; }
  // The man page's one-line description, after the name in its NAME section ("tarnwick \- ...").
  void set_man_summary(std::string text) { man_summary_ = std::move(text); }
  // The man page's DESCRIPTION, between the synopsis and the options; written as a section's text.
  void set_man_description(std::string text) { man_description_ = std::move(text); }
  // A section of the man page after the options ("FILES", ...); paragraphs are separated by a
  // blank line, and a paragraph whose every line begins with two blanks is an example, shown as
  // written. Items follow the paragraphs, each a term and the text under it. The help screen does
  // not show it.
  void AddManSection(std::string title, std::string text, std::vector<ManItem> items = {}) {
    man_sections_.push_back({std::move(title), std::move(text), std::move(items)});
  }

  // Parses args (the process's arguments without the program path). Never exits, never prints.
  [[nodiscard]] Outcome Parse(std::span<const std::string> args, const Environment& env);

  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  [[nodiscard]] const std::string& version() const noexcept { return version_; }
  [[nodiscard]] const std::deque<Flag>& flags() const noexcept { return flags_; }
  [[nodiscard]] WrapMeasure wrap_measure() const noexcept { return measure_; }
  [[nodiscard]] const std::string& man_summary() const noexcept { return man_summary_; }
  [[nodiscard]] const std::string& man_description() const noexcept { return man_description_; }
  [[nodiscard]] const std::vector<ManSection>& man_sections() const noexcept { return man_sections_; }
  [[nodiscard]] const Flag* FindLong(std::string_view name) const noexcept;
  [[nodiscard]] const Flag* FindShort(std::string_view letter) const noexcept;

 private:
  Flag& Add(std::string name, std::string help, Builtin builtin);

  std::string name_;
  std::string version_;
  std::deque<Flag> flags_;  // a deque keeps references from AddFlag() valid
  WrapMeasure measure_ = WrapMeasure::kCodePoints;
  std::string man_summary_;
  std::string man_description_;
  std::vector<ManSection> man_sections_;
};

// The application name (last element of argv0), COLUMNS, and the terminal widths of
// standard error and standard output.
[[nodiscard]] Environment ProcessEnvironment(const char* argv0);

// Parses argv[1..argc) with the process's environment. When the parse ends the run (help, version,
// an error) writes the outputs and returns the exit status; nothing when the variables are filled.
[[nodiscard]] std::optional<int> ParseProcessArgs(App& app, int argc, const char* const* argv);

}  // namespace cli
