/*
 * Builds the option table and parses a command line against it in stages. A Reader turns arguments
 * into tokens, expanding @files and splitting joined values. ReadOption turns each option token
 * into a Match of flag and value text. Parse then runs acting builtins and checks errors, help,
 * repeats and enum values, and only when all pass writes into the variables the flags point to.
 */
#include "cli/app.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/quote.hpp"
#include "base/utf8.hpp"
#include "cli/args_file.hpp"
#include "cli/completion.hpp"
#include "cli/help.hpp"
#include "cli/man.hpp"

namespace cli {

// ---- Declaring -------------------------------------------------------------------------------

Flag::Flag(std::string name, std::string help, Builtin builtin)
    : name_(std::move(name)), help_(std::move(help)), builtin_(builtin) {}

Flag& Flag::ShortAlias(char letter) {
  alias_ = letter;
  return *this;
}

Flag& Flag::DefaultValue(std::string value) {
  default_ = std::move(value);
  return *this;
}

// Each binding clears the other two targets, so the last of String, Strings or Boolean wins;
// is_repeatable follows from whether the list target is set.
Flag& Flag::String(std::string* target) {
  kind_ = Kind::kText;
  text_target_ = target;
  list_target_ = nullptr;
  bool_target_ = nullptr;
  return *this;
}

Flag& Flag::Strings(std::vector<std::string>* target) {
  kind_ = Kind::kText;
  list_target_ = target;
  text_target_ = nullptr;
  bool_target_ = nullptr;
  return *this;
}

Flag& Flag::Boolean(bool* target) {
  kind_ = Kind::kBoolean;
  bool_target_ = target;
  text_target_ = nullptr;
  list_target_ = nullptr;
  return *this;
}

// Leaves the kind unchanged; the given values are checked against the list only after the whole
// line is read.
Flag& Flag::Enum(std::vector<std::string> values) {
  enum_values_ = std::move(values);
  return *this;
}

Flag& Flag::Hidden() {
  hidden_ = true;
  return *this;
}

Flag& Flag::LongHelpOnly() {
  long_help_only_ = true;
  return *this;
}

Flag& Flag::PlaceHolder(std::string text) {
  placeholder_ = std::move(text);
  return *this;
}

std::string Flag::Placeholder() const {
  // A default, quoted, outranks a placeholder; with neither, "max-age" shows as "MAX-AGE", since
  // only ASCII lowercase letters change.
  if (default_) return base::Quote(*default_);
  if (!placeholder_.empty()) return placeholder_;
  std::string upper = name_;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

App::App(std::string name) : name_(std::move(name)) {
  // The builtins are added first, so they head the declaration order; all of them except --help
  // are hidden.
  Add("help", "Show context-sensitive help (also try --help-long and --help-man).", Builtin::kHelp);
  Add("help-long", "Generate long help.", Builtin::kHelpLong).Hidden();
  Add("help-man", "Generate a man page.", Builtin::kHelpMan).Hidden();
  Add("completion-bash", "Output possible completions for the given args.", Builtin::kCompletionBash).Hidden();
  Add("completion-script-bash", "Generate completion script for bash.", Builtin::kScriptBash).Hidden();
  Add("completion-script-zsh", "Generate completion script for ZSH.", Builtin::kScriptZsh).Hidden();
}

Flag& App::Add(std::string name, std::string help, Builtin builtin) {
  // Duplicate names abort here; otherwise FindLong, which returns the first match, would leave the
  // second option unreachable.
  if (FindLong(name) != nullptr) {
    std::fprintf(stderr, "cli: option --%s declared twice\n", name.c_str());
    std::abort();
  }
  return flags_.emplace_back(Flag(std::move(name), std::move(help), builtin));
}

Flag& App::AddFlag(std::string long_name, std::string help) {
  return Add(std::move(long_name), std::move(help), Builtin::kNone);
}

void App::set_version(std::string text) {
  // --version is added only on the first call, and not at all when the application already
  // declared an option of that name.
  if (version_.empty() && FindLong("version") == nullptr) {
    Add("version", "Show application version.", Builtin::kVersion);
  }
  version_ = std::move(text);
}

void App::HelpAlias(char letter) {
  for (Flag& f : flags_) {
    if (f.builtin_ == Builtin::kHelp) f.alias_ = letter;
  }
}

const Flag* App::FindLong(std::string_view name) const noexcept {
  for (const Flag& f : flags_) {
    if (f.name_ == name) return &f;
  }
  return nullptr;
}

const Flag* App::FindShort(std::string_view letter) const noexcept {
  // A letter of more than one byte never matches and gives an unknown-flag error; this includes
  // the U+FFFD put in for an invalid byte.
  if (letter.size() != 1) return nullptr;
  for (const Flag& f : flags_) {
    if (f.alias_ != '\0' && f.alias_ == letter[0]) return &f;
  }
  return nullptr;
}

// ---- Reading the arguments -------------------------------------------------------------------

namespace {

// Argument files may name further argument files; a file that names itself must not loop.
constexpr int kMaxFileDepth = 32;

struct Token {
  enum Type : std::uint8_t { kEnd, kLong, kShort, kArg, kError };
  Type type = kEnd;
  std::string value;

  // The token as the error messages name it.
  [[nodiscard]] std::string Written() const {
    switch (type) {
      case kLong: return "--" + value;
      case kShort: return "-" + value;
      default: return value;
    }
  }
};

struct Match {
  const Flag* flag;
  std::string value;
};

// Splits the arguments into tokens one at a time, expanding @file arguments as it meets them.
class Reader {
 public:
  Reader(std::span<const std::string> args, const App& app) : app_(app) {
    // The arguments are stored reversed, so back() is the first one and @file lines can be pushed
    // in front of the rest.
    for (auto it = args.rbegin(); it != args.rend(); ++it) pending_.push_back({*it, 0});
  }

  Token Next() {
    // Tokens split off earlier come before any new argument: the value from --name=value or
    // -cvalue, or a peeked token.
    if (!pushed_.empty()) {
      Token t = std::move(pushed_.back());
      pushed_.pop_back();
      return t;
    }
    while (!pending_.empty()) {
      auto [arg, depth] = std::move(pending_.back());
      pending_.pop_back();
      // After "--" every argument is a plain value, so "--config -- -x" sets config to "-x"; any
      // other plain value is refused by Parse as unexpected.
      if (args_only_) return {Token::kArg, std::move(arg)};
      if (arg == "--") {
        args_only_ = true;
        continue;
      }
      if (arg.starts_with("--")) {
        const std::size_t eq = arg.find('=', 2);
        // --config=/tmp/a yields kLong "config" then kArg "/tmp/a", and "--config=" gives an empty
        // value; a boolean given "=x" leaves x to be rejected as unexpected.
        if (eq != std::string::npos) pushed_.push_back({Token::kArg, arg.substr(eq + 1)});
        return {Token::kLong, arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2)};
      }
      if (arg.starts_with("-")) {
        // A lone "-" gives an empty letter, reported as unknown short flag '-'.
        if (arg.size() == 1) return {Token::kShort, ""};
        const std::size_t size = LetterSize(arg);
        std::string letter = arg.substr(1, size);
        if (base::utf8::Decode(arg, 1).code == base::utf8::kInvalid) letter = "\xEF\xBF\xBD";
        const Flag* f = app_.FindShort(letter);
        const std::string rest = arg.substr(1 + size);
        // The option's kind decides how the bytes after the letter are read. -c/tmp/a gives letter
        // c and value /tmp/a. -hc gives -h and queues -c at the same depth.
        if (f != nullptr && f->kind() == Kind::kText) {
          // -cvalue
          if (!rest.empty()) pushed_.push_back({Token::kArg, rest});
        } else if (!rest.empty()) {
          // -hc: the letters after a boolean (or unknown) one are read as options of their own
          pending_.push_back({"-" + rest, depth});
        }
        return {Token::kShort, std::move(letter)};
      }
      if (arg.starts_with("@")) {
        const std::string path = arg.substr(1);
        if (path.empty()) return {Token::kError, "expected @ file to expand arguments from"};
        // Depth counts nested files; each line of a file carries its parent's depth plus one.
        if (depth >= kMaxFileDepth) {
          return {Token::kError,
                  "failed to read arguments from " + base::Quote(path) + ": argument files nested too deeply"};
        }
        auto lines = ReadArgumentsFile(path);
        if (!lines) return {Token::kError, lines.error().text()};
        // Lines are pushed reversed so the first line is read next; each line goes through the
        // same rules, including further @files and "--".
        for (auto it = lines->rbegin(); it != lines->rend(); ++it) pending_.push_back({std::move(*it), depth + 1});
        continue;
      }
      return {Token::kArg, std::move(arg)};
    }
    return {Token::kEnd, ""};
  }

  const Token& Peek() {
    if (pushed_.empty()) pushed_.push_back(Next());
    return pushed_.back();
  }

  void Push(Token t) { pushed_.push_back(std::move(t)); }

  // Everything not yet read, as written (for --completion-bash).
  std::vector<std::string> Rest() {
    std::vector<std::string> out;
    // Tokens already split off come first, rewritten by Written(), followed by the unread
    // arguments as they were given.
    for (auto it = pushed_.rbegin(); it != pushed_.rend(); ++it) out.push_back(it->Written());
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) out.push_back(it->text);
    pushed_.clear();
    pending_.clear();
    return out;
  }

 private:
  struct Pending {
    std::string text;
    int depth;
  };

  // Bytes of the letter after the dash: one UTF-8 character, or one byte if it is not valid.
  static std::size_t LetterSize(const std::string& arg) { return base::utf8::Decode(arg, 1).size; }

  const App& app_;
  std::vector<Pending> pending_;  // back() is the next argument
  std::vector<Token> pushed_;     // back() is the next token
  bool args_only_ = false;
};

// Reads one option (and its value) at the reader's position into matches; returns the error
// message, empty on success.
std::string ReadOption(Reader& reader, const App& app, std::vector<Match>& matches) {
  const Token token = reader.Next();
  const Flag* flag = nullptr;
  bool negated = false;
  if (token.type == Token::kLong) {
    flag = app.FindLong(token.value);
    // "--no-debug" looks up "debug" only when no option is named "no-debug" itself.
    if (flag == nullptr && token.value.starts_with("no-")) {
      flag = app.FindLong(std::string_view(token.value).substr(3));
      negated = flag != nullptr;
    }
    // A negated text option, such as --no-config, is reported as an unknown flag.
    if (flag == nullptr || (negated && flag->kind() != Kind::kBoolean)) {
      return "unknown long flag '" + token.Written() + "'";
    }
  } else {
    flag = app.FindShort(token.value);
    if (flag == nullptr) return "unknown short flag '" + token.Written() + "'";
  }
  if (flag->kind() == Kind::kBoolean) {
    // Booleans never take the next argument, so "--debug false" leaves "false" to be refused as
    // unexpected.
    matches.push_back({flag, negated ? "false" : "true"});
    return {};
  }
  const Token& value = reader.Peek();
  // The value must be a plain argument: "--config --debug" fails here because the next token is a
  // long option.
  if (value.type != Token::kArg) return "expected argument for flag '" + token.Written() + "'";
  matches.push_back({flag, reader.Next().value});
  return {};
}

// A boolean option's default counts as true only when written "true" or "1".
bool IsTrue(std::string_view text) { return text == "true" || text == "1"; }

Outcome Exit(int status, std::string out, std::string err) {
  return Outcome{true, status, std::move(out), std::move(err)};
}

}  // namespace

Outcome App::Parse(std::span<const std::string> args, const Environment& env) {
  const std::string& app_name = env.app_name.empty() ? name_ : env.app_name;
  Reader reader(args, *this);
  std::vector<Match> matches;
  std::string error;

  // Read left to right; reading stops at the first error, or at --completion-bash, which takes
  // every later word as the words to complete.
  for (;;) {
    const Token& token = reader.Peek();
    if (token.type == Token::kEnd) break;
    if (token.type == Token::kError) {
      error = token.value;
      break;
    }
    if (token.type == Token::kArg) {
      // The first plain argument ends reading with an error, including any argument after "--".
      error = "unexpected " + token.value;
      break;
    }
    error = ReadOption(reader, *this, matches);
    if (!error.empty()) break;
    if (matches.back().flag->builtin() == Builtin::kCompletionBash && matches.back().value == "true") {
      const std::vector<std::string> words = reader.Rest();
      return Exit(0, Completions(*this, words), {});
    }
  }

  // Options that act, in the order they were given: --version before every error and before help.
  for (const Match& m : matches) {
    // An error stops reading. In "--version --bogus" the version is printed, but in "--bogus
    // --version" the later option is never read and the error is reported.
    if (m.value != "true") continue;
    switch (m.flag->builtin()) {
      // The version text goes to the error stream; help-long, the man page and the scripts go to
      // standard output.
      case Builtin::kVersion: return Exit(0, {}, version_ + "\n");
      case Builtin::kHelpLong:
        // Each help output wraps to the width of the stream it is written to: standard output
        // here, standard error for --help.
        return Exit(0, HelpScreen(*this, app_name, LineWidth(env.columns, env.stdout_width), true), {});
      case Builtin::kHelpMan: return Exit(0, ManPage(*this, app_name), {});
      case Builtin::kScriptBash: return Exit(0, BashCompletionScript(app_name), {});
      case Builtin::kScriptZsh: return Exit(0, ZshCompletionScript(app_name), {});
      default: break;
    }
  }
  // Errors rank above --help, so "--help --bogus" fails with status 1.
  if (!error.empty()) return Exit(1, {}, app_name + ": error: " + error + ", try --help\n");
  for (const Match& m : matches) {
    if (m.flag->builtin() == Builtin::kHelp && m.value == "true") {
      return Exit(0, {}, HelpScreen(*this, app_name, LineWidth(env.columns, env.stderr_width), false));
    }
  }
  // Repeats are found only once the whole command line has been read.
  for (std::size_t i = 0; i < matches.size(); ++i) {
    // Every repeat of a non-list option is refused, booleans included, so "--debug --no-debug"
    // fails as repeated.
    if (matches[i].flag->is_repeatable()) continue;
    for (std::size_t j = 0; j < i; ++j) {
      if (matches[j].flag == matches[i].flag) {
        return Exit(1, {},
                    app_name + ": error: flag '" + matches[i].flag->name() + "' cannot be repeated, try --help\n");
      }
    }
  }

  for (const Match& m : matches) {
    const auto& allowed = m.flag->enum_values();
    // For Enum({"json", "text"}), "--format=xml" fails with "enum value must be one of json,text,
    // got 'xml'".
    if (allowed.empty() || std::find(allowed.begin(), allowed.end(), m.value) != allowed.end()) continue;
    std::string list;
    for (const std::string& v : allowed) list.append(list.empty() ? "" : ",").append(v);
    return Exit(1, {},
                app_name + ": error: enum value must be one of " + list + ", got '" + m.value + "', try --help\n");
  }

  for (const Flag& f : flags_) {
    // Variables are written only after every check has passed, so an exit outcome leaves them as
    // they were. Each bound variable first gets its default, or an empty or false value.
    if (f.text_target_ != nullptr) *f.text_target_ = f.default_.value_or("");
    if (f.bool_target_ != nullptr) *f.bool_target_ = f.default_ && IsTrue(*f.default_);
    if (f.list_target_ != nullptr) f.list_target_->clear();
  }
  for (const Match& m : matches) {
    // Given values overwrite the defaults in command-line order, and list targets collect every
    // value.
    if (m.flag->text_target_ != nullptr) *m.flag->text_target_ = m.value;
    if (m.flag->bool_target_ != nullptr) *m.flag->bool_target_ = m.value == "true";
    if (m.flag->list_target_ != nullptr) m.flag->list_target_->push_back(m.value);
  }
  for (const Flag& f : flags_) {
    // A list's default is added only when no value was given, so a given value replaces it rather
    // than joining it.
    if (f.list_target_ != nullptr && f.list_target_->empty() && f.default_) f.list_target_->push_back(*f.default_);
  }
  return Outcome{};
}

}  // namespace cli
