/*
 * Formats the help screen: LineWidth picks the line width, OptionColumn builds each option's left
 * column, and HelpScreen measures every column first to choose a shared width, then wraps each
 * help text into the space to its right. A column of kLongColumn code points or more does not
 * widen the shared width; its help starts on the next line at the common indent.
 */
#include "cli/help.hpp"

#include <charconv>
#include <vector>

#include "cli/wrap.hpp"

namespace cli {

namespace {

constexpr std::int64_t kIndent = 2;
constexpr std::int64_t kGap = 2;
// Option columns this long or longer get a line of their own.
constexpr std::int64_t kLongColumn = 30;

// A whole number as strconv.Atoi reads it: an optional sign and decimal digits, nothing else.
std::optional<std::int64_t> WholeNumber(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // A bare sign such as "-" is not a number, so it falls back like any other non-number.
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

std::int64_t LineWidth(const std::optional<std::string>& columns, std::optional<int> terminal) {
  if (columns) {
    if (const auto n = WholeNumber(*columns)) return *n;
  }
  // A zero or negative terminal width is passed over in favour of 80.
  if (terminal && *terminal > 0) return *terminal;
  return 80;
}

std::string OptionColumn(const Flag& flag, bool any_alias) {
  std::string column;
  if (flag.alias() != '\0') {
    column.append("-").push_back(flag.alias());
    column.append(", --");
  } else {
    // Four blanks take the place of "-c, " so that "--" lines up whenever any option has a short
    // alias.
    column.append(any_alias ? "    --" : "--");
  }
  if (flag.kind() == Kind::kBoolean) column.append("[no-]");
  column.append(flag.name());
  if (flag.kind() == Kind::kText) column.append("=").append(flag.Placeholder());
  return column;
}

std::string HelpScreen(const App& app, std::string_view app_name, std::int64_t width, bool include_hidden) {
  bool any_alias = false;
  // Checked over all flags, hidden ones included, so both forms of the screen share the same
  // indent.
  for (const Flag& f : app.flags()) any_alias = any_alias || f.alias() != '\0';

  struct Row {
    std::string column;
    std::int64_t length;
    const Flag* flag;
  };
  std::vector<Row> rows;
  std::int64_t column_width = 0;
  for (const Flag& f : app.flags()) {
    if ((f.is_hidden() || f.is_long_help_only()) && !include_hidden) continue;
    std::string column = OptionColumn(f, any_alias);
    // The short screen stays as it always was; the long one marks what may be given more than once.
    if (include_hidden && f.is_repeatable()) column.append(" ...");
    const std::int64_t length = TextWidth(column, WrapMeasure::kCodePoints);
    // Example: columns of 12, 20 and 34 code points give column_width 20, help text starting at
    // column 2+20+2 = 24, and at width 80 leave 56 columns for it.
    if (length < kLongColumn && length > column_width) column_width = length;
    rows.push_back({std::move(column), length, &f});
  }

  std::string out = "usage: ";
  out.append(app_name).append(" [<flags>]\n\n\nFlags:\n");
  const std::string indent(static_cast<std::size_t>(kIndent), ' ');
  const std::string help_indent(static_cast<std::size_t>(kIndent + column_width + kGap), ' ');
  const std::int64_t text_width = width - column_width - kGap - kIndent;
  for (const Row& row : rows) {
    const std::vector<std::string> lines = Wrap(row.flag->help(), text_width, app.wrap_measure());
    out.append(indent).append(row.column);
    if (row.length < column_width) out.append(static_cast<std::size_t>(column_width - row.length), ' ');
    out.append(static_cast<std::size_t>(kGap), ' ');
    if (row.length >= kLongColumn) out.append("\n").append(help_indent);
    // Wrap always returns at least one line, so front() exists even for empty help.
    out.append(lines.front()).push_back('\n');
    for (std::size_t i = 1; i < lines.size(); ++i) out.append(help_indent).append(lines[i]).push_back('\n');
  }
  out.push_back('\n');
  return out;
}

}  // namespace cli
