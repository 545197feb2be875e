// GCC 12 warns falsely inside libstdc++'s <regex> at -O1 and above.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "collector/statements.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

using namespace std::literals;

namespace collector {
namespace {

// Shows a present value in brackets and an absent one as "none", so a present empty value reads
// "[]" and differs from absence.
std::string Opt(bool has, std::string_view v) { return has ? "[" + std::string(v) + "]" : "none"; }

TEST(MatchStatements, OddBlocks) {
  struct Case {
    std::string_view text;
    std::string_view ip, binding, hostname, hardware;
    bool abandoned;
  };
  // Each row gives a block text and the expected address, binding state, host name and hardware
  // address in Opt's form, and the abandoned flag.
  const Case cases[] = {
      // The binding state pattern matches inside the earlier next binding state statement.
      {"lease 10.0.0.1 { next binding state free; binding state active; }", "[10.0.0.1]", "[free]", "none", "none",
       false},
      // Two blanks before the brace: no address.
      {"lease 10.0.0.1  { }", "none", "none", "none", "none", false},
      {"lease 10.0.0.1 {x }", "[10.0.0.1]", "none", "none", "none", false},
      // Empty quotes never match; the closing quote must be followed by a semicolon.
      {"lease a { client-hostname \"\"; }", "[a]", "none", "none", "none", false},
      {"lease a { client-hostname \"x\" ; client-hostname \"y\"; }", "[a]", "none", "[y]", "none", false},
      // A statement split over two lines reads as one once the lines are joined.
      {"lease a { hardware ethernet 00:11:22:33:44:55 ; }", "[a]", "none", "none", "[00:11:22:33:44:55 ]", false},
      {"lease a { binding state abandoned; }", "[a]", "[abandoned]", "none", "none", true},
      {"lease a { hardware ethernet; hardware ethernet x; }", "[a]", "none", "none", "[x]", false},
      {"xlease a {abandoned;", "[a]", "none", "none", "none", true},
      // A host name that holds the word is the client's text, as dhcpd writes it unchanged.
      {"lease a { binding state active; client-hostname \"x abandoned; y\"; }", "[a]", "[active]", "[x abandoned; y]",
       "none", false},
      {"lease a { uid \"\\\"\"; abandoned; }", "[a]", "none", "none", "none", true},
      {"lease a {", "[a]", "none", "none", "none", false},
  };
  for (const Case& c : cases) {
    const Statements s = MatchStatements(c.text);
    EXPECT_EQ(Opt(s.has_ip, s.ip), c.ip) << c.text;
    EXPECT_EQ(Opt(s.has_binding_state, s.binding_state), c.binding) << c.text;
    EXPECT_EQ(Opt(s.has_hostname, s.hostname), c.hostname) << c.text;
    EXPECT_EQ(Opt(s.has_hardware, s.hardware), c.hardware) << c.text;
    EXPECT_EQ(s.abandoned, c.abandoned) << c.text;
  }
}

TEST(MatchStatements, TimeForms) {
  struct Case {
    std::string_view text;
    TimeForm starts, ends;
    std::string_view starts_value, ends_value;
  };
  // The value excludes the day number; a statement with no semicolon, as the last ends, is not
  // found, and "friends 7 z;" yields an ends statement with value "z".
  const Case cases[] = {
      {"starts 3 2024/01/01 00:00:00; ends 4 2024/01/02 00:00:00;", TimeForm::kDate, TimeForm::kDate,
       "2024/01/01 00:00:00", "2024/01/02 00:00:00"},
      {"starts epoch 1700000000; ends never;", TimeForm::kEpoch, TimeForm::kNever, "1700000000", ""},
      {"ends epoch 1700000000; # Tue", TimeForm::kNone, TimeForm::kEpoch, "", "1700000000"},
      {"starts never; ends 1 x;", TimeForm::kNone, TimeForm::kDate, "", "x"},
      {"starts 3 ; starts 4 y;", TimeForm::kDate, TimeForm::kNone, "y", ""},
      {"starts 3 a b; ends 5 c", TimeForm::kDate, TimeForm::kNone, "a b", ""},
      {"starts x; friends 7 z;", TimeForm::kNone, TimeForm::kDate, "", "z"},
      {"ends never ; ends epoch ;", TimeForm::kNone, TimeForm::kNone, "", ""},
  };
  for (const Case& c : cases) {
    const Statements s = MatchStatements(c.text);
    EXPECT_EQ(s.starts.form, c.starts) << c.text;
    EXPECT_EQ(s.ends.form, c.ends) << c.text;
    EXPECT_EQ(s.starts.value, c.starts_value) << c.text;
    EXPECT_EQ(s.ends.value, c.ends_value) << c.text;
  }
}

// The matchers against a regular-expression engine over many generated block texts.
struct Oracle {
  // Each expression stands for one matcher; where one has alternatives, the number of the group
  // that matched tells which form was found.
  std::regex header{"lease ([^ ]+) \\{"};
  // Group 1 is the date form and group 2 the epoch form; ends adds group 3 for never.
  std::regex starts{"starts (?:\\d+ ([^;]+)|epoch ([^;]+));"};
  std::regex ends{"ends (?:\\d+ ([^;]+)|epoch ([^;]+)|(never));"};
  // Without the epoch and never alternatives; used only on texts that hold neither word.
  std::regex starts_plain{"starts \\d+ ([^;]+);"};
  std::regex ends_plain{"ends \\d+ ([^;]+);"};
  std::regex hostname{"client-hostname \"([^\"]+)\";"};
  std::regex hardware{"hardware ethernet ([^;]+);"};
  std::regex abandoned{"abandoned;"};
  std::regex binding{"binding state ([^;]+);"};
  std::regex vendor{"vendor-class-identifier \"([^\"]+)\";"};
  // Has no group, so Capture reports a match as "[0]", as a true rewind flag is shown.
  std::regex rewind{"rewind binding state"};

  // The first match of "abandoned;" that stands outside double quotes, counted naively.
  std::string Abandoned(const std::string& text) const {
    for (auto it = std::sregex_iterator(text.begin(), text.end(), abandoned); it != std::sregex_iterator(); ++it) {
      // Scans from the start of the text to the match, flipping the quoted state at each double
      // quote; in "client-hostname \"x abandoned; y\";" one quote precedes the match, so it is
      // quoted.
      bool quoted = false;
      for (std::size_t k = 0; k < static_cast<std::size_t>(it->position()); ++k) {
        // The byte after a backslash is skipped, so the escaped quote in "uid \"\\\"\";" does not
        // flip the state and the later abandoned counts.
        if (text[k] == '\\') {
          ++k;
        } else if (text[k] == '"') {
          quoted = !quoted;
        }
      }
      if (!quoted) return "[0]";
    }
    return "none";
  }

  // Takes the first match and reports the first group that took part with its number; a match with
  // no group taking part gives "[0]", and no match "none".
  static std::string Capture(const std::string& text, const std::regex& re) {
    std::smatch m;
    if (!std::regex_search(text, m, re)) return "none";
    for (std::size_t g = 1; g < m.size(); ++g) {
      if (m[g].matched) return "[" + std::to_string(g) + ":" + m[g].str() + "]";
    }
    return "[0]";
  }
};

// Maps each form onto the oracle's group numbers: date 1, epoch 2, never 3 with the captured word
// "never".
std::string TimeOf(const TimeStatement& t) {
  switch (t.form) {
    case TimeForm::kDate: return "[1:" + std::string(t.value) + "]";
    case TimeForm::kEpoch: return "[2:" + std::string(t.value) + "]";
    case TimeForm::kNever: return "[3:never]";
    case TimeForm::kNone: break;
  }
  return "none";
}

// Joins 1 to 12 pieces; in 7 of 10 a space is put before a piece when text is not empty, and in 1
// of 10 the piece is a long run of one letter.
std::string GenerateBlock(std::mt19937& rng) {
  // Whole statements, near misses, truncated statements and single bytes, so the matchers meet
  // both forms that should and should not be found.
  static const std::vector<std::string> kPieces = {
      "lease 10.0.0.1 {",
      "lease 10.0.0.1  {",
      "lease {",
      "lease x{",
      "lease a b {",
      "leas",
      "lease",
      "lease ",
      "starts 3 2024/01/01 00:00:00;",
      "starts 3 ",
      "starts x 2024;",
      "starts 12 ;",
      "starts 6 2024/01/01",
      "starts epoch 1700000000;",
      "starts epoch ;",
      "starts never;",
      "starts 0 ;;",
      "ends 4 2024/02/30 00:00:00;",
      "ends never;",
      "ends never",
      "ends epoch 17;",
      "ends 0 x;",
      "ends  5 y;",
      "tstp 4 2024/01/01 00:00:00;",
      "cltt 4 2024/01/01 00:00:00;",
      "client-hostname \"host\";",
      "client-hostname \"\";",
      "client-hostname \"a\" ;",
      "client-hostname \"a;\";",
      "client-hostname \"a\"\";",
      "client-hostname \"",
      "client-hostname \"x abandoned; y\";",
      "hardware ethernet 00:11:22:33:44:55;",
      "hardware ethernet ;",
      "hardware  ethernet x;",
      "hardware ethernet",
      "abandoned;",
      "abandoned",
      "binding state abandoned;",
      "binding state active;",
      "next binding state free;",
      "rewind binding state free;",
      "binding state ;",
      "binding state",
      "rewind binding",
      "vendor-class-identifier \"MSFT 5.0\";",
      "set vendor-class-identifier = \"x\";",
      "vendor-class-identifier \"\";",
      "vendor-class-identifier \"a\"",
      "uid \"\\001\\000\";",
      "}",
      "{",
      ";",
      "\"",
      " ",
      "  ",
      "x",
      "7",
      "e",
      "s",
      "b",
      "\0"s,
      "\xFF",
      "\xC2\xA0",
  };
  std::string text;
  const int pieces = 1 + static_cast<int>(rng() % 12);
  for (int i = 0; i < pieces; ++i) {
    const unsigned kind = rng() % 10;
    if (!text.empty() && kind < 7) text.push_back(' ');
    if (kind == 9) {
      // A long capture.
      text.append(20 + rng() % 150, static_cast<char>('a' + rng() % 3));
      if (rng() % 2 != 0) text.push_back(rng() % 2 != 0 ? ';' : '"');
      continue;
    }
    std::string piece = kPieces[rng() % kPieces.size()];
    // Break a statement in two, as a statement split over two lines reads once joined.
    if (rng() % 8 == 0 && piece.size() > 2) piece.insert(1 + rng() % (piece.size() - 1), " ");
    text.append(piece);
  }
  return text;
}

TEST(MatchStatements, AgreeWithRegularExpressions) {
  const Oracle o;
  // A fixed seed makes the generated texts the same on every run.
  std::mt19937 rng(20240601);
  // How often each statement was found, so that a generator that stops producing one shows.
  std::map<std::string, int> found;
  for (int round = 0; round < 6000; ++round) {
    const std::string text = GenerateBlock(rng);
    const Statements s = MatchStatements(text);
    // Prints the text with NUL and other non-printable bytes escaped when an assertion fails.
    SCOPED_TRACE(testing::PrintToString(text));
    ASSERT_EQ(Opt(s.has_ip, s.ip), [&] {
      std::smatch m;
      return std::regex_search(text, m, o.header) ? "[" + m[1].str() + "]" : "none"s;
    }());
    ASSERT_EQ(TimeOf(s.starts), Oracle::Capture(text, o.starts));
    ASSERT_EQ(TimeOf(s.ends), Oracle::Capture(text, o.ends));
    // Without those words, the dated forms alone must give the same result as the full
    // expressions.
    if (text.find("epoch") == std::string::npos && text.find("never") == std::string::npos) {
      ASSERT_EQ(TimeOf(s.starts), Oracle::Capture(text, o.starts_plain));
      ASSERT_EQ(TimeOf(s.ends), Oracle::Capture(text, o.ends_plain));
    }
    // Present values take the "[1:" prefix that Capture gives for a first group.
    const auto one = [](bool has, std::string_view v) { return has ? "[1:" + std::string(v) + "]" : "none"s; };
    ASSERT_EQ(one(s.has_hostname, s.hostname), Oracle::Capture(text, o.hostname));
    ASSERT_EQ(one(s.has_hardware, s.hardware), Oracle::Capture(text, o.hardware));
    ASSERT_EQ(one(s.has_binding_state, s.binding_state), Oracle::Capture(text, o.binding));
    ASSERT_EQ(one(s.has_vendor_class, s.vendor_class), Oracle::Capture(text, o.vendor));
    ASSERT_EQ(s.abandoned ? "[0]" : "none", o.Abandoned(text));
    ASSERT_EQ(s.rewind ? "[0]" : "none", Oracle::Capture(text, o.rewind));
    found["header"] += s.has_ip;
    found["starts date"] += s.starts.form == TimeForm::kDate;
    found["starts epoch"] += s.starts.form == TimeForm::kEpoch;
    found["ends date"] += s.ends.form == TimeForm::kDate;
    found["ends never"] += s.ends.form == TimeForm::kNever;
    found["hostname"] += s.has_hostname;
    found["hardware"] += s.has_hardware;
    found["binding state"] += s.has_binding_state;
    found["vendor class"] += s.has_vendor_class;
    found["abandoned"] += s.abandoned;
    found["rewind"] += s.rewind;
  }
  // operator[] adds each key in every round, even when adding zero, so all 11 keys exist; the
  // counts checked next show what was really found.
  ASSERT_EQ(found.size(), 11u);
  // Each statement must be found in more than 60 of the 6000 rounds.
  for (const auto& [what, count] : found) EXPECT_GT(count, 60) << what;
}

}  // namespace
}  // namespace collector
