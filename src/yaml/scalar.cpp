/*
 * Resolves a scalar's text and optional tag into a typed Scalar: null, bool, int, uint, float,
 * timestamp or text. Resolve hands a known tag to ResolvePlain, which picks a path from the first
 * character and tries, in order, the fixed words in Lookup, timestamps, signed and unsigned
 * integers, decimal floats and prefixed bases, falling back to text. Resolve then checks the
 * result against the given tag. The parsers share no state except the C locale made once for
 * strtod_l.
 */
#include "yaml/scalar.hpp"

#include <locale.h>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

namespace yaml {
namespace {

// The magnitude of INT64_MIN, one more than INT64_MAX.
constexpr std::uint64_t kInt64Limit = std::uint64_t{1} << 63;

// Sets bit 0x20, so comparing the result with a lower-case letter matches that letter in either
// case and nothing else.
char Lower(char c) { return static_cast<char>(c | ('x' - 'X')); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// --- integers -------------------------------------------------------------------------------
// The integer forms follow the usual literal syntax: base 0 picks the base from a 0b/0o/0x
// prefix (a bare leading 0 is octal) and allows underscores between digits.

// Underscores only between digits, or between a base prefix and a digit.
bool UnderscoresOk(std::string_view s) {
  // saw holds the class of the last character: '^' for the start, '0' for a digit or base prefix,
  // '_' for an underscore and '!' for anything else. Example: "1_000" passes, while "_1", "1__0",
  // "1_" and "1_e5" fail.
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  // A prefix counts as a digit, so "0x_ff" passes; a-f count as digits only after 0x.
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (IsDigit(c) || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

std::optional<std::uint64_t> ParseUint(std::string_view s, int base) {
  if (s.empty()) return std::nullopt;
  const bool base0 = base == 0;
  const std::string_view whole = s;
  if (base0) {
    base = 10;
    if (s[0] == '0') {
      // A prefix needs a character after it: "0x" alone takes the leading-0 octal branch and then
      // fails on 'x'.
      if (s.size() >= 3 && Lower(s[1]) == 'b') {
        base = 2;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
        base = 8;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
        base = 16;
        s.remove_prefix(2);
      } else {
        // Example: "017" is octal 15; "0" leaves nothing to read and gives 0.
        base = 8;
        s.remove_prefix(1);
      }
    }
  }
  const auto b = static_cast<std::uint64_t>(base);
  // n >= cutoff means n * b would pass the uint64 maximum; adding d is checked separately by the
  // wrap test below.
  const std::uint64_t cutoff = std::numeric_limits<std::uint64_t>::max() / b + 1;
  std::uint64_t n = 0;
  bool underscores = false;
  for (const char c : s) {
    std::uint64_t d = 0;
    if (c == '_' && base0) {
      underscores = true;
      continue;
    }
    if (IsDigit(c)) {
      d = static_cast<std::uint64_t>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<std::uint64_t>(Lower(c) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (d >= b || n >= cutoff) return std::nullopt;
    n *= b;
    const std::uint64_t next = n + d;
    if (next < n) return std::nullopt;
    n = next;
  }
  // Underscores are validated against the whole text, prefix included, once the digits parse.
  if (underscores && !UnderscoresOk(whole)) return std::nullopt;
  return n;
}

std::optional<std::int64_t> ParseInt(std::string_view s, int base) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  const auto u = ParseUint(s, base);
  if (!u) return std::nullopt;
  // Positive values stop at INT64_MAX; negative ones may reach 2^63, which becomes INT64_MIN
  // instead of overflowing on negation.
  if (!neg && *u >= kInt64Limit) return std::nullopt;
  if (neg && *u > kInt64Limit) return std::nullopt;
  if (neg) return *u == kInt64Limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(*u);
  return static_cast<std::int64_t>(*u);
}

// --- floats ---------------------------------------------------------------------------------

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool YamlStyleFloat(std::string_view s) {
  // Examples: "1.", ".5" and "-2e+3" match; ".", "e5" and "1e" do not.
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

locale_t CLocale() {
  // Made once; strtod_l with it reads '.' as the decimal point whatever the process locale is. If
  // newlocale fails, the locale_t{} result sends ParseFloat to plain strtod.
  static const locale_t kCLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  return kCLocale;
}

// A decimal floating-point literal, underscores allowed between digits. Overflow is a failure;
// underflow gives zero.
std::optional<double> ParseFloat(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool underscores = false;
  bool saw_dot = false;
  bool saw_digits = false;
  // The scan admits only a sign, decimal digits, underscores, one dot and an exponent, so strtod
  // never sees the hexadecimal, inf or nan forms it would otherwise accept.
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (saw_dot) break;
      saw_dot = true;
    } else if (IsDigit(c)) {
      saw_digits = true;
    } else {
      break;
    }
  }
  if (!saw_digits) return std::nullopt;
  if (i < s.size() && Lower(s[i]) == 'e') {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // The exponent needs a digit right after its optional sign, so "1e_5" and "1e" fail.
    if (i >= s.size() || !IsDigit(s[i])) return std::nullopt;
    for (; i < s.size() && (IsDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') underscores = true;
    }
  }
  if (i != s.size()) return std::nullopt;
  if (underscores && !UnderscoresOk(s)) return std::nullopt;
  std::string plain;
  plain.reserve(s.size());
  for (const char c : s) {
    if (c != '_') plain.push_back(c);
  }
  errno = 0;
  const locale_t loc = CLocale();
  const double v = loc != locale_t{} ? strtod_l(plain.c_str(), nullptr, loc) : std::strtod(plain.c_str(), nullptr);
  // Overflow gives ERANGE with an infinity and fails; underflow keeps its small or zero result.
  if (errno == ERANGE && std::isinf(v)) return std::nullopt;
  return v;
}

// --- timestamps -----------------------------------------------------------------------------
// The accepted forms: 2006-1-2T15:4:5.999999999Z07:00 (also with a lower-case t),
// "2006-1-2 15:4:5.999999999" and 2006-1-2. Month, day, hour, minute and second take one or two
// digits; the fraction is optional and may follow a comma; the zone is Z or ±hh:mm.

enum class Chunk : std::uint8_t { kYear, kMonth, kDay, kHour, kMinute, kSecond, kFraction, kZone };

struct Step {
  std::string_view literal;  // matched before the field
  Chunk field;
};

// The T and t layouts end in a zone that MatchLayout requires, so "2006-1-2T15:04:05" without Z or
// an offset matches no layout.
constexpr Step kFull[] = {{"", Chunk::kYear},    {"-", Chunk::kMonth},  {"-", Chunk::kDay},     {"T", Chunk::kHour},
                          {":", Chunk::kMinute}, {":", Chunk::kSecond}, {"", Chunk::kFraction}, {"", Chunk::kZone}};
constexpr Step kFullLower[] = {{"", Chunk::kYear},     {"-", Chunk::kMonth},  {"-", Chunk::kDay},
                               {"t", Chunk::kHour},    {":", Chunk::kMinute}, {":", Chunk::kSecond},
                               {"", Chunk::kFraction}, {"", Chunk::kZone}};
constexpr Step kSpaced[] = {{"", Chunk::kYear},    {"-", Chunk::kMonth},  {"-", Chunk::kDay},    {" ", Chunk::kHour},
                            {":", Chunk::kMinute}, {":", Chunk::kSecond}, {"", Chunk::kFraction}};
constexpr Step kDate[] = {{"", Chunk::kYear}, {"-", Chunk::kMonth}, {"-", Chunk::kDay}};

std::string_view CutSpaces(std::string_view s) {
  while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
  return s;
}

// Matches a literal; a blank in it matches a run of blanks.
bool Skip(std::string_view& value, std::string_view literal) {
  while (!literal.empty()) {
    if (literal[0] == ' ') {
      // A blank matches one or more blanks, or the end of the value: "2001-12-14  21:59:43" with
      // two blanks fits kSpaced.
      if (!value.empty() && value[0] != ' ') return false;
      literal = CutSpaces(literal);
      value = CutSpaces(value);
      continue;
    }
    if (value.empty() || value[0] != literal[0]) return false;
    literal.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

// One or two digits (exactly two when fixed).
bool GetNum(std::string_view& value, bool fixed, int& out) {
  if (value.empty() || !IsDigit(value[0])) return false;
  // Greedy: two digits are taken when present, so a month written "123" reads 12 and leaves 3 for
  // the next literal to reject.
  if (value.size() < 2 || !IsDigit(value[1])) {
    if (fixed) return false;
    out = value[0] - '0';
    value.remove_prefix(1);
    return true;
  }
  out = (value[0] - '0') * 10 + (value[1] - '0');
  value.remove_prefix(2);
  return true;
}

int DaysIn(int month, int year) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Leap years are those divisible by 4 but not by 100, or divisible by 400.
  if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) return 29;
  // month is 1 to 12 here, because every layout reads a checked month before the final day test
  // calls this.
  return kDays[static_cast<std::size_t>(month - 1)];
}

template <std::size_t N>
bool MatchLayout(std::string_view value, const Step (&layout)[N]) {
  int year = 0, month = 0, day = 0, v = 0;
  for (const Step& step : layout) {
    if (!Skip(value, step.literal)) return false;
    switch (step.field) {
      case Chunk::kYear:
        if (value.size() < 4) return false;
        for (int i = 0; i < 4; ++i) {
          if (!IsDigit(value[static_cast<std::size_t>(i)])) return false;
          year = year * 10 + (value[static_cast<std::size_t>(i)] - '0');
        }
        value.remove_prefix(4);
        break;
      case Chunk::kMonth:
        if (!GetNum(value, false, month) || month < 1 || month > 12) return false;
        break;
      case Chunk::kDay:
        if (!GetNum(value, false, day)) return false;
        break;
      case Chunk::kHour:
        if (!GetNum(value, false, v) || v >= 24) return false;
        break;
      case Chunk::kMinute:
      case Chunk::kSecond:
        if (!GetNum(value, false, v) || v >= 60) return false;
        break;
      case Chunk::kFraction:
        if (value.size() >= 2 && (value[0] == '.' || value[0] == ',') && IsDigit(value[1])) {
          std::size_t i = 1;
          while (i < value.size() && IsDigit(value[i])) ++i;
          value.remove_prefix(i);
        }
        break;
      case Chunk::kZone: {
        if (!value.empty() && value[0] == 'Z') {
          value.remove_prefix(1);
          break;
        }
        // A numeric zone is exactly a sign, two digits, ':' and two digits, such as "+05:30"; the
        // size test comes first so that value[3] stays in range.
        if (value.size() < 6 || value[3] != ':') return false;
        std::string_view hh = value.substr(1, 2);
        std::string_view mm = value.substr(4, 2);
        int h = 0, m = 0;
        if (!GetNum(hh, true, h) || !GetNum(mm, true, m) || h > 24 || m > 60) return false;
        if (value[0] != '+' && value[0] != '-') return false;
        value.remove_prefix(6);
        break;
      }
    }
  }
  if (!value.empty()) return false;
  // The day is checked last, once year and month are known, so day 30 of month 2 always fails.
  return day >= 1 && day <= DaysIn(month, year);
}

bool IsTimestamp(std::string_view s) {
  // Every accepted form starts with four digits and a hyphen.
  std::size_t i = 0;
  while (i < s.size() && IsDigit(s[i])) ++i;
  // Cheap rejection: exactly four digits and then '-', before any layout is tried.
  if (i != 4 || i == s.size() || s[i] != '-') return false;
  return MatchLayout(s, kFull) || MatchLayout(s, kFullLower) || MatchLayout(s, kSpaced) || MatchLayout(s, kDate);
}

// --- resolution -----------------------------------------------------------------------------

bool Resolvable(std::string_view tag) {
  // An empty tag means the scalar is untagged; any other tag is left for Resolve to keep as text.
  return tag.empty() || tag == kStrTag || tag == kBoolTag || tag == kIntTag || tag == kFloatTag || tag == kNullTag ||
         tag == kTimestampTag;
}

// The first character hints at what a plain scalar may be.
char HintOf(std::string_view in) {
  // 0 means no other type can start this way, so ResolvePlain returns text at once; 'N' marks
  // empty text, which Lookup turns into null.
  if (in.empty()) return 'N';
  const char c = in[0];
  if (c == '+' || c == '-') return 'S';
  if (IsDigit(c)) return 'D';
  if (std::string_view("yYnNtTfFoO~").find(c) != std::string_view::npos) return 'M';
  if (c == '.') return '.';
  return 0;
}

Scalar Make(std::string_view tag, Scalar::Type type) {
  Scalar s;
  s.tag = tag;
  s.type = type;
  return s;
}

Scalar MakeInt(std::int64_t v) {
  Scalar s = Make(kIntTag, Scalar::Type::kInt);
  s.integer = v;
  return s;
}

Scalar MakeUint(std::uint64_t v) {
  Scalar s = Make(kIntTag, Scalar::Type::kUint);
  s.unsigned_integer = v;
  return s;
}

Scalar MakeFloat(double v) {
  Scalar s = Make(kFloatTag, Scalar::Type::kFloat);
  s.number = v;
  return s;
}

std::optional<Scalar> Lookup(std::string_view in) {
  // Only these exact spellings resolve; "yes" and "on" get hint 'M' but have no entry here, so
  // they resolve to text.
  static constexpr std::string_view kTrue[] = {"true", "True", "TRUE"};
  static constexpr std::string_view kFalse[] = {"false", "False", "FALSE"};
  static constexpr std::string_view kNull[] = {"", "~", "null", "Null", "NULL"};
  static constexpr std::string_view kNaN[] = {".nan", ".NaN", ".NAN"};
  static constexpr std::string_view kInf[] = {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"};
  static constexpr std::string_view kNegInf[] = {"-.inf", "-.Inf", "-.INF"};
  auto in_list = [&](const auto& list) {
    for (std::string_view w : list) {
      if (w == in) return true;
    }
    return false;
  };
  if (in_list(kTrue) || in_list(kFalse)) {
    Scalar s = Make(kBoolTag, Scalar::Type::kBool);
    s.boolean = in_list(kTrue);
    return s;
  }
  if (in_list(kNull)) return Make(kNullTag, Scalar::Type::kNull);
  if (in_list(kNaN)) return MakeFloat(std::numeric_limits<double>::quiet_NaN());
  if (in_list(kInf)) return MakeFloat(std::numeric_limits<double>::infinity());
  if (in_list(kNegInf)) return MakeFloat(-std::numeric_limits<double>::infinity());
  return std::nullopt;
}

Scalar ResolvePlain(std::string_view tag, std::string_view in) {
  const char hint = HintOf(in);
  // A kStrTag tag makes any text, even "123", resolve to text.
  if (hint == 0 || tag == kStrTag) return Make(kStrTag, Scalar::Type::kText);
  if (auto known = Lookup(in)) return *known;
  switch (hint) {
    case '.':
      if (auto f = ParseFloat(in)) return MakeFloat(*f);
      break;
    case 'D':
    case 'S': {
      // Timestamps are tried only when the scalar is untagged or tagged kTimestampTag, so
      // timestamp text tagged kIntTag goes on to the integer parsers and ends as text.
      if ((tag.empty() || tag == kTimestampTag) && IsTimestamp(in)) {
        return Make(kTimestampTag, Scalar::Type::kTimestamp);
      }
      // Underscores are dropped before parsing, so "1_000" resolves to the integer 1000.
      std::string plain;
      plain.reserve(in.size());
      for (const char c : in) {
        if (c != '_') plain.push_back(c);
      }
      const std::string_view p = plain;
      // Signed first, then unsigned, then float: "18446744073709551615" is a uint,
      // "-9223372036854775809" is a float, and "09", invalid as octal, is the float 9.
      if (auto i = ParseInt(p, 0)) return MakeInt(*i);
      if (auto u = ParseUint(p, 0)) return MakeUint(*u);
      if (YamlStyleFloat(p)) {
        if (auto f = ParseFloat(p)) return MakeFloat(*f);
      }
      // Explicit base forms, which also take a sign after the prefix.
      if (p.starts_with("0b") || p.starts_with("0o")) {
        const int base = p[1] == 'b' ? 2 : 8;
        if (auto i = ParseInt(p.substr(2), base)) return MakeInt(*i);
        if (auto u = ParseUint(p.substr(2), base)) return MakeUint(*u);
      } else if (p.starts_with("-0b") || p.starts_with("-0o")) {
        const int base = p[2] == 'b' ? 2 : 8;
        // Built by append: g++ 12 at -O3 misreads operator+ here as an overlapping copy (-Wrestrict).
        std::string negated(1, '-');
        negated.append(p.substr(3));
        if (auto i = ParseInt(negated, base)) return MakeInt(*i);
      }
      break;
    }
    default: break;
  }
  return Make(kStrTag, Scalar::Type::kText);
}

}  // namespace

base::Result<Scalar> Resolve(std::string_view tag, std::string_view text) {
  // A tag outside the known set keeps the text as it is, under that tag.
  if (!Resolvable(tag)) return Make(tag, Scalar::Type::kText);
  Scalar out = ResolvePlain(tag, text);
  // An explicit tag must agree with what the text resolves to; kStrTag always does, because
  // ResolvePlain returns text for it.
  if (tag.empty() || tag == out.tag || tag == kStrTag) return out;
  // kFloatTag accepts an int and converts it; a uint result, beyond the int64 range, still fails.
  if (tag == kFloatTag && out.type == Scalar::Type::kInt) return MakeFloat(static_cast<double>(out.integer));
  // Example: "yes" tagged kBoolTag resolves to text and gives this error.
  return base::Fail("yaml: cannot decode " + out.tag + " `" + std::string(text) + "` as a " + std::string(tag));
}

}  // namespace yaml
