/*
 * Tests yaml::Decode and yaml::DecodeBeforeError against schemas built with yaml::Record, which
 * binds key names to the test's own variables so that decoding writes straight into them. Each
 * test builds such a record, decodes a YAML string, then checks the variables and the exact error
 * text. The Sample, Schema and Decode helpers give one record with a text, an int64, a duration
 * and a nested field, and their defaults show which fields were left untouched. Because error
 * strings are compared whole, any change to wording, line numbers or how long values are shortened
 * breaks these cases.
 */
#include "yaml/decode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

// A record shaped like a small configuration: every kind of field once.
struct Sample {
  // Each default differs from every value a case writes: text "T", number 7, dur 9 ns, inner "A".
  // A case that expects the default therefore proves that the field was never assigned.
  std::string text = "T";
  std::int64_t number = 7;
  std::chrono::nanoseconds dur{9};
  std::string inner = "A";
};

// The record binds into s, so the decoded values land in the caller's Sample, and s must live
// until decoding is done. The type names given here, "test.Sample" and "test.Inner", are the names
// that errors print after "into".
yaml::Record Schema(Sample& s) {
  yaml::Record r("test.Sample");
  r.Text("text", s.text).Int64("number", s.number).Duration("dur", s.dur);
  // A nested field takes a whole record of its own. Its keys are matched inside the mapping under
  // "inner", and its type name is the one shown when that mapping is the wrong kind of node.
  r.Nested("inner", yaml::Record("test.Inner").Text("a", s.inner));
  return r;
}

// Holds a decode result as plain values, so a case can compare the fields and the error text in
// one place.
struct Outcome {
  Sample value;
  std::string error;  // empty on success
};

// The schema is built on o.value itself, so what decoded is still there when the decode fails.
// That includes values set before or after a type error.
Outcome Decode(std::string_view input) {
  Outcome o;
  const auto st = yaml::Decode(input, Schema(o.value));
  if (!st) o.error = st.error().text();
  return o;
}

// This is the form a type-error list takes when it holds one entry: a heading line, then the entry
// indented by two spaces. Fatal and syntax errors are single "yaml: ..." lines and do not use it.
std::string OneError(std::string_view line) { return "yaml: unmarshal errors:\n  " + std::string(line); }

// This is nanoseconds per second. It is declared int64, so products such as 168 * 3600 * kSecond
// are computed in 64 bits once kSecond joins the product.
constexpr std::int64_t kSecond = 1000 * 1000 * 1000;

// A text field keeps the source spelling of any plain scalar, whatever type it would resolve to.
// Quotes are removed and their escapes applied. A literal block keeps its line breaks ("a\nb\n"),
// while a folded block or a continuation line joins lines with a space. Tags are dropped, except
// !!binary, whose base64 is decoded. Every null spelling gives the empty string.
TEST(YamlText, TakesAnyScalarAsWritten) {
  struct Case {
    const char* input;
    const char* want;
  } cases[] = {
      {"text: 8090", "8090"},
      {"text: true", "true"},
      {"text: off", "off"},
      {"text: 2001-12-14", "2001-12-14"},
      {"text: 0x1F", "0x1F"},
      {"text: 1.50", "1.50"},
      {"text: .inf", ".inf"},
      {"text: \"quoted # not a comment\"", "quoted # not a comment"},
      {"text: 'it''s'", "it's"},
      {"text: \"\\u4e2d\\t\"", "\xE4\xB8\xAD\t"},
      {"text: |\n  a\n  b\n", "a\nb\n"},
      {"text: >\n  a\n  b\n", "a b\n"},
      {"text: plain\n  continued", "plain continued"},
      {"text: !custom x", "x"},
      {"text: !!int 12", "12"},
      {"text: !!binary |\n  aGVs\n  bG8=\n", "hello"},
      {"text: <<", "<<"},
      {"text: \"\"", ""},
      {"text: ~", ""},
      {"text: null", ""},
      {"text: NULL", ""},
      {"text:", ""},
      {"text: !!null", ""},
  };
  // The input follows each failed expectation so the failing case can be seen.
  for (const auto& c : cases) {
    const Outcome o = Decode(c.input);
    EXPECT_EQ(o.error, "") << c.input;
    EXPECT_EQ(o.value.text, c.want) << c.input;
  }
}

// Several integer notations are accepted: a sign before or after the 0x/0o/0b prefix, a leading
// zero for octal ("017" is 15) and underscores. Floats are cut toward zero ("-1.9" gives -1), and
// null gives 0. "-9223372036854775809" only passes because it is read as a float, which lands
// exactly on INT64_MIN.
TEST(YamlInt64, IntegerForms) {
  struct Case {
    const char* scalar;
    std::int64_t want;
  } cases[] = {
      {"8090", 8090},
      {"+42", 42},
      {"-42", -42},
      {"0", 0},
      {"0x1F", 31},
      {"0X1f", 31},
      {"-0x10", -16},
      {"0o17", 15},
      {"0b101", 5},
      {"-0b101", -5},
      {"0b-101", -5},
      {"017", 15},
      {"-017", -15},
      {"08", 8},  // not octal, so read as the float 8
      {"1_000_000", 1000000},
      {"0x_ff", 255},
      {"1.9", 1},
      {"-1.9", -1},
      {"1e3", 1000},
      {".5", 0},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775809", INT64_MIN},  // a float that rounds onto the bound
      {"!!float 3", 3},
      {"!!int \"12\"", 12},
      {"~", 0},
      {"null", 0},
      {"", 0},
  };
  // Every case is put under the key "number" so that only the int64 field is exercised.
  for (const auto& c : cases) {
    const std::string input = std::string("number: ") + c.scalar;
    const Outcome o = Decode(input);
    EXPECT_EQ(o.error, "") << input;
    EXPECT_EQ(o.value.number, c.want) << input;
  }
}

// Each refusal names the tag the scalar resolved to. "1e400" overflows a float and so stays !!str.
// 2^63 resolves as !!int but does not fit. A number past the unsigned 64-bit range resolves as
// !!float. A value longer than ten bytes is shown as its first seven bytes and "...".
TEST(YamlInt64, RefusesWhatIsNotANumber) {
  struct Case {
    const char* scalar;
    const char* shown;  // tag and value as the error shows them
  } cases[] = {
      {"\"8090\"", "!!str `8090`"},
      {"'1'", "!!str `1`"},
      {"abc", "!!str `abc`"},
      {"yes", "!!str `yes`"},
      {"0x", "!!str `0x`"},
      {"1h", "!!str `1h`"},
      {"1e400", "!!str `1e400`"},
      {"true", "!!bool `true`"},
      {"False", "!!bool `False`"},
      {"2001-12-14", "!!timestamp `2001-12-14`"},
      {"2001-12-14t21:59:43.10-05:00", "!!timestamp `2001-12...`"},
      {"2001-12-14 21:59:43.10", "!!timestamp `2001-12...`"},
      {"9223372036854775808", "!!int `9223372...`"},
      {"18446744073709551616", "!!float `1844674...`"},
      {".inf", "!!float `.inf`"},
      {"-.inf", "!!float `-.inf`"},
      {".nan", "!!float `.nan`"},
      {"<<", "!!merge `<<`"},
      {"!local 5", "!local `5`"},
      {"!!str 5", "!!str `5`"},
      {"[1]", "!!seq"},
      {"{a: 1}", "!!map"},
      {"!tagged {a: 1}", "!tagged ``"},
  };
  for (const auto& c : cases) {
    const std::string input = std::string("number: ") + c.scalar;
    const Outcome o = Decode(input);
    EXPECT_EQ(o.error, OneError(std::string("line 1: cannot unmarshal ") + c.shown + " into int64")) << input;
    EXPECT_EQ(o.value.number, 7) << input;
  }
}

// Dates that do not exist, an out-of-range hour, a one-digit offset hour, a lowercase "z", a
// five-digit year and trailing text all stay !!str. One-digit month, day and time parts, a space
// or comma form, a long fraction and a +24:00 offset all resolve to !!timestamp. An int field
// refuses both kinds, so only the tag in the message tells them apart.
TEST(YamlTimestamp, OnlyRealDatesAreTimestamps) {
  // Near misses stay text, so an integer field names them !!str.
  for (const char* s : {"2001-02-30", "2001-13-01", "2001-12-14T25:00:00Z", "2001-12-14T21:59:43+5:00",
                        "2001-12-14T21:59:43z", "12001-12-14", "2001-12-14x"}) {
    // Only the tag part of the message is checked, because long timestamps are shortened in the
    // text.
    const std::string input = std::string("number: ") + s;
    const Outcome o = Decode(input);
    EXPECT_NE(o.error.find("cannot unmarshal !!str"), std::string::npos) << input << " -> " << o.error;
  }
  // Each of these must resolve to !!timestamp, which the error message reveals.
  for (const char* s : {"2000-02-29", "2001-1-2", "2001-12-14T21:59:43Z", "2001-12-14 21:59:43,5",
                        "2001-12-14T1:2:3.123456789123+24:00"}) {
    const std::string input = std::string("number: ") + s;
    const Outcome o = Decode(input);
    EXPECT_NE(o.error.find("cannot unmarshal !!timestamp"), std::string::npos) << input << " -> " << o.error;
  }
}

// Duration text allows a sign, fractions (".5s", "1.s") and several units joined together. Quoted
// duration text and a quoted "0" are accepted. A bare number counts nanoseconds ("3600" is 3600
// ns) and is cut like an int. The lower bound is exact: 2562047h47m16.854775808s is
// 9223372036.854775808 s, that is 2^63 ns, so its negative is INT64_MIN.
TEST(YamlDuration, DurationTextAndNanosecondCounts) {
  struct Case {
    const char* scalar;
    std::int64_t want;
  } cases[] = {
      {"168h", 168 * 3600 * kSecond},
      {"1h30m", 5400 * kSecond},
      {"-1.5h", -5400 * kSecond},
      {"+5s", 5 * kSecond},
      {".5s", kSecond / 2},
      {"1.s", kSecond},
      {"300ms", 300 * 1000 * 1000},
      {"1us", 1000},
      {"1\xC2\xB5s", 1000},
      {"1\xCE\xBCs", 1000},
      {"2ns", 2},
      {"1h0.000000001s", 3600 * kSecond + 1},
      {"0", 0},
      {"\"0\"", 0},
      {"\"90s\"", 90 * kSecond},
      {"-2562047h47m16.854775808s", INT64_MIN},
      {"3600", 3600},
      {"1.9", 1},
      {"0x10", 16},
      {"~", 0},
      {"", 0},
  };
  // Each case goes under "dur" so that only the duration field is exercised.
  for (const auto& c : cases) {
    const std::string input = std::string("dur: ") + c.scalar;
    const Outcome o = Decode(input);
    EXPECT_EQ(o.error, "") << input;
    EXPECT_EQ(o.value.dur.count(), c.want) << input;
  }
}

// Refused inputs include an unknown unit, a space between parts, a unit without digits, two dots
// and overflow. For example, 2562048h is more than 2^63 ns, and the positive 2^63 from the case
// before is one past INT64_MAX. A quoted bare number is refused even though a quoted "0" was
// accepted above. Non-text tags are refused as well.
TEST(YamlDuration, RefusesOtherText) {
  struct Case {
    const char* scalar;
    const char* shown;
  } cases[] = {
      {"7d", "!!str `7d`"},
      {"\"3600\"", "!!str `3600`"},
      {"1h 30m", "!!str `1h 30m`"},
      {"h", "!!str `h`"},
      {".s", "!!str `.s`"},
      {"1.5.5s", "!!str `1.5.5s`"},
      {"2562048h", "!!str `2562048h`"},
      {"2562047h47m16.854775808s", "!!str `2562047...`"},
      {"true", "!!bool `true`"},
      {"2001-12-14", "!!timestamp `2001-12-14`"},
      {".inf", "!!float `.inf`"},
      {"[1h]", "!!seq"},
  };
  // A refused duration leaves the field at 9 ns.
  for (const auto& c : cases) {
    const std::string input = std::string("dur: ") + c.scalar;
    const Outcome o = Decode(input);
    EXPECT_EQ(o.error, OneError(std::string("line 1: cannot unmarshal ") + c.shown + " into time.Duration")) << input;
    EXPECT_EQ(o.value.dur.count(), 9) << input;
  }
}

TEST(YamlRecord, NestedRecordTakesAMappingAndNullLeavesIt) {
  EXPECT_EQ(Decode("inner:\n  a: x\n").value.inner, "x");
  EXPECT_EQ(Decode("inner: {a: x, b: ignored}").value.inner, "x");
  for (const char* input : {"inner:", "inner: ~", "inner:\n#  a: commented out\n"}) {
    const Outcome o = Decode(input);
    EXPECT_EQ(o.error, "") << input;
    EXPECT_EQ(o.value.inner, "A") << input;
  }
  EXPECT_EQ(Decode("inner: 5").error, OneError("line 1: cannot unmarshal !!int `5` into test.Inner"));
  EXPECT_EQ(Decode("inner: \"\"").error, OneError("line 1: cannot unmarshal !!str `` into test.Inner"));
  EXPECT_EQ(Decode("inner:\n  - a\n").error, OneError("line 2: cannot unmarshal !!seq into test.Inner"));
  EXPECT_EQ(Decode("text:\n  a: b\n").error, OneError("line 2: cannot unmarshal !!map into string"));
}

TEST(YamlDocument, TopLevel) {
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {"", ""},
      {"# only a comment\n\n# and another\n", ""},
      {"---\n", ""},
      {"--- ~\n", ""},
      {"null\n", ""},
      {"{}", ""},
      {"5\n", "line 1: cannot unmarshal !!int `5` into test.Sample"},
      {"\n\nhello world, long\n", "line 3: cannot unmarshal !!str `hello w...` into test.Sample"},
      {"- text: x\n", "line 1: cannot unmarshal !!seq into test.Sample"},
  };
  for (const auto& c : cases) {
    const Outcome o = Decode(c.input);
    // *c.error is zero for an empty case string, which means success is expected.
    EXPECT_EQ(o.error, *c.error ? OneError(c.error) : "") << c.input;
    EXPECT_EQ(o.value.text, "T") << c.input;
    EXPECT_EQ(o.value.number, 7) << c.input;
  }
}

// The second document is never decoded: its bad number raises no type error. After an explicit
// "..." end, even an unclosed flow collection in the next document causes no syntax error.
TEST(YamlDocument, OnlyTheFirstDocumentCounts) {
  const Outcome o = Decode("text: first\n---\ntext: second\nnumber: \"bad\"\n");
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.value.text, "first");
  const Outcome explicit_end = Decode("---\ntext: first\n...\n--- [unclosed\n");
  EXPECT_EQ(explicit_end.error, "");
  EXPECT_EQ(explicit_end.value.text, "first");
}

// Key matching is exact and case-sensitive, so "Text" is passed over, while a quoted "text"
// matches like a plain one. Unknown keys may hold any value. The second "number" replaces the
// first, giving 2. A null key is passed over.
TEST(YamlMapping, KeysMatchExactlyAndTheLaterDuplicateWins) {
  Outcome o = Decode("number: 1\nText: ignored\nunknown: [1, {x: y}]\n\"text\": quoted key\nnumber: 2\n? ~\n: 3\n");
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.value.number, 2);
  EXPECT_EQ(o.value.text, "quoted key");
  // Keys are texts: a collection as a key is a type error, and decoding goes on.
  o = Decode("? [a, b]\n: 1\ntext: after\n");
  EXPECT_EQ(o.error, OneError("line 1: cannot unmarshal !!seq into string"));
  EXPECT_EQ(o.value.text, "after");
}

TEST(YamlErrors, AllTypeErrorsAreCollectedInDocumentOrder) {
  const Outcome o = Decode(
      "number: \"8090\"\n"
      "text: kept\n"
      "inner:\n"
      "  a: [x]\n"
      "dur: 7d\n"
      "number: 5\n"
      "text: \xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD\xE6\x96\x87\n"
      "number: \xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD\xE6\x96\x87\n"
      "number: abcdefghij\n"
      "number: abcdefghijk\n");
  // One "  line N: ..." entry follows per error, in the order they appear in the document, joined
  // by newlines with none after the last.
  EXPECT_EQ(o.error,
            "yaml: unmarshal errors:\n"
            "  line 1: cannot unmarshal !!str `8090` into int64\n"
            "  line 4: cannot unmarshal !!seq into string\n"
            "  line 5: cannot unmarshal !!str `7d` into time.Duration\n"
            "  line 8: cannot unmarshal !!str `\xE4\xB8\xAD\xE6\x96\x87\xE4...` into int64\n"
            "  line 9: cannot unmarshal !!str `abcdefghij` into int64\n"
            "  line 10: cannot unmarshal !!str `abcdefg...` into int64");
  // What decoded well is still set; the caller decides not to use it.
  EXPECT_EQ(o.value.text, "\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(o.value.number, 5);
}

// These errors end the decode with a single "yaml: ..." message instead of a list. Examples are an
// explicit tag the scalar cannot meet, base64 that is bad or unpadded ("aGVsbG8"), an unknown
// anchor, a merge of something other than mappings, and an anchor that holds itself. Of these,
// only the unknown anchor carries a line.
TEST(YamlErrors, FatalDecodeErrorsStopAtOnce) {
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {"number: !!int abc", "yaml: cannot decode !!str `abc` as a !!int"},
      {"number: !!float 18446744073709551615", "yaml: cannot decode !!int `18446744073709551615` as a !!float"},
      {"text: !!bool yes", "yaml: cannot decode !!str `yes` as a !!bool"},
      {"text: !!binary not*base64", "yaml: !!binary value contains invalid base64 data"},
      {"text: !!binary aGVsbG8", "yaml: !!binary value contains invalid base64 data"},
      {"number: *missing", "yaml: line 1: unknown anchor 'missing' referenced"},
      {"<<: 5", "yaml: map merge requires map or sequence of maps as the value"},
      {"<<: [{text: a}, 5]", "yaml: map merge requires map or sequence of maps as the value"},
      {"&top {<<: *top}", "yaml: anchor 'top' value contains itself"},
  };
  // Only the error text is compared; what the fields hold after a fatal error is not checked here.
  for (const auto& c : cases) EXPECT_EQ(Decode(c.input).error, c.error) << c.input;
}

TEST(YamlSyntax, ErrorsNameTheLineAndTheProblem) {
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {"a: b: c", "yaml: line 1: mapping values are not allowed in this context"},
      {"text: x\nnumber: 1: 2\n", "yaml: line 2: mapping values are not allowed in this context"},
      {"text: x\n\tnumber: 1\n", "yaml: line 2: found a tab character that violates indentation"},
      {"text:\n\t- x\n", "yaml: line 2: found character that cannot start any token"},
      {"text: x\nnumber: \"open\n\n", "yaml: line 2: found unexpected end of stream"},
      {"text: \"a\\qb\"", "yaml: line 1: found unknown escape character"},
      {"? a\n? b\nc\n", "yaml: line 3: could not find expected ':'"},
      {"inner:\n  - 1\n - 2\n", "yaml: line 3: did not find expected key"},
      {"text: [1,\n  2\n", "yaml: line 1: did not find expected ',' or ']'"},
      {"text: x\n- y\n", "yaml: line 2: did not find expected key"},
      {"- a\nb: c\n", "yaml: line 2: did not find expected '-' indicator"},
      {"text: &a x\nnumber: *a b\n", "yaml: line 2: did not find expected key"},
      {"text: x\nnumber: \x01\n", "yaml: line 2: control characters are not allowed"},
      {"text: x\n\nnumber: \xC3\x28\n", "yaml: line 3: invalid trailing UTF-8 octet"},
      {"\xFF\xFF\xFF", "yaml: line 1: invalid leading UTF-8 octet"},
  };
  // Even where a valid "text: x" comes before the broken line, text stays "T". The whole document
  // is parsed before any field is assigned.
  for (const auto& c : cases) {
    const Outcome o = Decode(c.input);
    EXPECT_EQ(o.error, c.error) << c.input;
    // A syntax error stops before anything is set.
    EXPECT_EQ(o.value.text, "T") << c.input;
  }
}

// The anchors sit under keys the schema lacks ("base", "log"), yet an alias resolves to the
// anchored value whether it is a scalar or a mapping.
TEST(YamlAliases, AnchorsAndAliasesResolve) {
  Outcome o = Decode("base: &n 42\nnumber: *n\nlog: &m {a: from-anchor}\ninner: *m\n");
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.value.number, 42);
  EXPECT_EQ(o.value.inner, "from-anchor");
  // An error through an alias names the line of the anchored value.
  o = Decode("base: &s [1]\n\n\nnumber: *s\n");
  EXPECT_EQ(o.error, OneError("line 1: cannot unmarshal !!seq into int64"));
}

// Keys written in a mapping override merged ones, whatever their order. With a list of merged
// mappings, the earlier mapping wins a shared key. Merges work inside nested records too. A quoted
// "<<" is an ordinary unknown key, so text stays "T".
TEST(YamlAliases, MergeKeys) {
  Outcome o = Decode("defaults: &d {text: base, number: 1}\nnumber: 2\n<<: *d\n");
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.value.text, "base");
  EXPECT_EQ(o.value.number, 2);  // keys written in the mapping win
  o = Decode("<<: [{number: 1}, {number: 2, text: second}]\n");
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.value.number, 1);  // earlier merged mappings win
  EXPECT_EQ(o.value.text, "second");
  o = Decode("inner:\n  <<: {a: merged}\n\"<<\": {text: a quoted key is a plain key}\n");
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.value.inner, "merged");
  EXPECT_EQ(o.value.text, "T");
}

// The root merge reaches ten to the ninth copies of "text: x". The decoder must refuse it with the
// aliasing error rather than expand it.
TEST(YamlBounds, AliasExpansionIsBounded) {
  // Each level merges the one below ten times: 10^9 decoded values from a few hundred bytes.
  std::string input = "a0: &a0 {text: x}\n";
  for (int i = 1; i <= 9; ++i) {
    input += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " {<<: [";
    // The first alias in each list is written without a leading comma. For i = 1, the line reads
    // "a1: &a1 {<<: [*a0, *a0, ...]}".
    for (int j = 0; j < 10; ++j) input += (j ? ", *a" : "*a") + std::to_string(i - 1);
    input += "]}\n";
  }
  input += "<<: *a9\n";
  EXPECT_EQ(Decode(input).error, "yaml: document contains excessive aliasing");
}

// Each use of an anchor is a copy of its value: a large anchor used often would take memory out
// of all proportion to the document, though few nodes are aliased.
TEST(YamlBounds, WhatAliasesExpandToIsBounded) {
  // anchor_bytes is the length of the anchored scalar, and uses is how many times the items list
  // refers to it. refused says whether the expansion should exceed the limit.
  struct Case {
    std::size_t anchor_bytes;
    int uses;
    bool refused;
  } cases[] = {
      {100000, 2000, true},  // 200 MB from about 120 KB
      {1000, 100, true},     // 100 KB from about 2 KB: past the 64 KiB floor
      {1000, 50, false},     // 50 KB, under the floor
      {20, 1000, false},     // 22 KB from about 11 KB
      {100000, 9, false},    // under ten times the document
  };
  // Each use adds an alias and a plain item. For 1000 bytes and 100 uses, the input is 2119 bytes,
  // and ten times that is below the 65536 floor. The aliases give 100000 bytes, which is over the
  // floor, so the case is refused. At 50 uses it is 50000 bytes, which passes. For 100000 bytes
  // and 9 uses, 900000 is under ten times the 100118-byte input.
  for (const Case& c : cases) {
    std::string input = "big: &b " + std::string(c.anchor_bytes, 'x') + "\nitems: [";
    for (int i = 0; i < c.uses; ++i) input += "*b, plain, ";
    input += "]\n";
    std::vector<std::string> items;
    const auto st = yaml::Decode(input, yaml::Record("test.List").TextList("items", items));
    // The limit is ten times the input length, but never below 64 KiB. The expected message
    // repeats both numbers.
    const std::size_t limit = std::max<std::size_t>(10 * input.size(), 64 * 1024);
    if (c.refused) {
      ASSERT_FALSE(st) << c.anchor_bytes << " x " << c.uses;
      EXPECT_EQ(st.error().text(), "yaml: document contains excessive aliasing: aliases expand to more than " +
                                       std::to_string(limit) + " bytes (10 times the document's " +
                                       std::to_string(input.size()) + " bytes, at least 65536)");
    } else {
      ASSERT_TRUE(st) << st.error().text();
      // An accepted list holds every use: the alias's value plus "plain", so two entries per use.
      EXPECT_EQ(items.size(), 2 * static_cast<std::size_t>(c.uses));
    }
  }
}

TEST(YamlBounds, NestingDepthIsBounded) {
  const std::string flow(100000, '[');
  EXPECT_EQ(Decode(flow).error, "yaml: line 1: exceeded max depth of 1000");
  std::string block;
  for (int i = 0; i < 1500; ++i) block += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
  EXPECT_EQ(Decode(block).error, "yaml: line 1001: exceeded max depth of 1000");
  // Merges nest without collections around them, so decoding counts its own depth.
  std::string merges;
  for (int i = 0; i < 999; ++i) merges += "{<<: ";
  // There are 999 nested merge mappings around the innermost one. The decoder's own depth count
  // stops this.
  EXPECT_EQ(Decode(merges + "{text: x}" + std::string(999, '}')).error, "yaml: line 1: exceeded max depth of 1000");
  // Nesting within the bound is fine.
  std::string ok;
  for (int i = 0; i < 900; ++i) ok += "{k: ";
  // 900 levels sit under a key the schema lacks. They decode, and "text" after them is still read.
  EXPECT_EQ(Decode("ignored: " + ok + "v" + std::string(900, '}') + "\ntext: deep").value.text, "deep");
}

// A 1 MiB scalar decodes whole into text. As an int64 it is refused, and the error shows only its
// first seven bytes.
TEST(YamlBounds, HugeScalarsAreFine) {
  const std::string big(1 << 20, 'x');
  const Outcome o = Decode("text: " + big + "\nnumber: " + big + "\n");
  EXPECT_EQ(o.value.text, big);
  EXPECT_EQ(o.error, OneError("line 2: cannot unmarshal !!str `xxxxxxx...` into int64"));
}

// A record with the collection kinds, decoded leniently or strictly.
struct Collections {
  bool flag = true;
  std::vector<std::string> list{"preset"};
  std::map<std::string, std::string> map{{"preset", "p"}};
  std::string inner;
};

struct CollectionsOutcome {
  Collections value;
  std::string error;
};

// This wires bool, text-list, text-map and nested fields into one record. It passes the strictness
// through, and defaults to lenient as most cases use.
CollectionsOutcome DecodeCollections(std::string_view input, yaml::Strictness strictness = yaml::Strictness::kLenient) {
  CollectionsOutcome o;
  yaml::Record r("test.Collections");
  r.Bool("flag", o.value.flag).TextList("list", o.value.list).TextMap("map", o.value.map);
  r.Nested("inner", yaml::Record("test.Inner").Text("a", o.value.inner));
  const auto st = yaml::Decode(input, r, strictness);
  if (!st) o.error = st.error().text();
  return o;
}

// Bool takes YAML words in several spellings, including the quoted 'NO', but refuses a quoted
// "true" and refuses numbers. Unlike a nested record, null sets false here instead of leaving the
// default of true.
TEST(YamlBool, YamlWordsAndNothingElse) {
  struct Case {
    const char* input;
    bool want;
    const char* error;
  } cases[] = {
      {"flag: true", true, ""},
      {"flag: false", false, ""},
      {"flag: yes", true, ""},
      {"flag: off", false, ""},
      {"flag: 'NO'", false, ""},
      {"flag: maybe", true, "line 1: cannot unmarshal !!str `maybe` into bool"},
      {"flag: ~", false, ""},
      {"flag: \"true\"", true, "line 1: cannot unmarshal !!str `true` into bool"},
      {"flag: 1", true, "line 1: cannot unmarshal !!int `1` into bool"},
      {"flag: [true]", true, "line 1: cannot unmarshal !!seq into bool"},
  };
  for (const auto& c : cases) {
    const auto o = DecodeCollections(c.input);
    EXPECT_EQ(o.error, *c.error ? OneError(c.error) : "") << c.input;
    EXPECT_EQ(o.value.flag, c.want) << c.input;
  }
}

// A text list is replaced as a whole. Elements of any scalar type become their text, a null
// element becomes "", and null or [] empties the list. A mapping element is reported and dropped
// while the others stay. A value that is not a sequence leaves the preset.
TEST(YamlTextList, SequencesOfScalars) {
  struct Case {
    const char* input;
    std::vector<std::string> want;
    const char* error;
  } cases[] = {
      {"list: [a, 1, true, 'q']", {"a", "1", "true", "q"}, ""},
      {"list:\n  - x\n  - ~\n  - y\n", {"x", "", "y"}, ""},
      {"list: []", {}, ""},
      {"list: ~", {}, ""},
      {"list: [a, {b: c}, d]", {"a", "d"}, "line 1: cannot unmarshal !!map into string"},
      {"list: a", {"preset"}, "line 1: cannot unmarshal !!str `a` into []string"},
      {"list: {a: b}", {"preset"}, "line 1: cannot unmarshal !!map into []string"},
      {"base: &l [x, y]\nlist: *l", {"x", "y"}, ""},
  };
  for (const auto& c : cases) {
    const auto o = DecodeCollections(c.input);
    EXPECT_EQ(o.error, *c.error ? OneError(c.error) : "") << c.input;
    EXPECT_EQ(o.value.list, c.want) << c.input;
  }
}

// A list element with a text, an int and a text list. Its size default of 0 appears in the joined
// output.
struct Item {
  std::string name;
  std::int64_t size = 0;
  std::vector<std::string> tags;
};

// Each element is decoded into a new Item that starts from its defaults, and the list replaces the
// vector. A null element is skipped. A bad field keeps its element with that field at its default,
// whereas an element of the wrong kind is dropped. Aliases and merges work inside elements.
TEST(YamlRecordList, SequencesOfMappings) {
  struct Case {
    const char* input;
    std::vector<std::string> want;  // name:size:tags joined by '+'
    const char* error;
  } cases[] = {
      {"items:\n  - name: a\n    size: 1\n  - name: b\n    tags: [x, y]\n", {"a:1:", "b:0:x+y"}, ""},
      {"items: []", {}, ""},
      {"items: ~", {}, ""},
      {"items: [{name: a}, ~, {name: c}]", {"a:0:", "c:0:"}, ""},
      // Each element starts from its defaults; a later sequence replaces the earlier one.
      {"items: [{name: a, size: 5}]\nitems: [{name: b}]", {"b:0:"}, ""},
      {"items:\n  - name: a\n    size: big\n", {"a:0:"}, "line 3: cannot unmarshal !!str `big` into int64"},
      {"items: [a]", {}, "line 1: cannot unmarshal !!str `a` into test.Item"},
      {"items: [[a]]", {}, "line 1: cannot unmarshal !!seq into test.Item"},
      {"items: a", {"preset:0:"}, "line 1: cannot unmarshal !!str `a` into []test.Item"},
      {"items: {name: a}", {"preset:0:"}, "line 1: cannot unmarshal !!map into []test.Item"},
      {"base: &i {name: x, size: 2}\nitems: [*i, {<<: *i, name: y}]", {"x:2:", "y:2:"}, ""},
  };
  for (const auto& c : cases) {
    // One preset element lets the cases see whether the vector was replaced or left alone.
    std::vector<Item> items(1, Item{"preset", 0, {}});
    yaml::Record r("test.Outer");
    // The factory is called for each new Item and returns a record bound to it. "test.Item" names
    // the element type in errors, and "[]test.Item" is the name used when the whole list is the
    // wrong kind of node.
    r.RecordList<Item>("items", "test.Item", items, [](Item& i) {
      yaml::Record e("test.Item");
      e.Text("name", i.name).Int64("size", i.size).TextList("tags", i.tags);
      return e;
    });
    const auto st = yaml::Decode(c.input, r);
    EXPECT_EQ(st ? "" : st.error().text(), *c.error ? OneError(c.error) : "") << c.input;
    std::vector<std::string> got;
    for (const Item& i : items) {
      std::string tags;
      for (const std::string& t : i.tags) tags += (tags.empty() ? "" : "+") + t;
      got.push_back(i.name + ":" + std::to_string(i.size) + ":" + tags);
    }
    EXPECT_EQ(got, c.want) << c.input;
  }
}

// A text map adds to its entries instead of replacing them, so "preset" survives, and a later
// duplicate key wins. Null clears the whole map. A bad value skips only its key. For merges, a
// written key beats a merged one, and an earlier merged mapping beats a later one: "a" is 1 and
// "c" is 2.
TEST(YamlTextMap, MappingsOfScalarsAddToWhatIsThere) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* input;
    Map want;
    const char* error;
  } cases[] = {
      {"map: {a: 1, b: yes}", {{"preset", "p"}, {"a", "1"}, {"b", "yes"}}, ""},
      {"map:\n  a: x\n  a: y\n", {{"preset", "p"}, {"a", "y"}}, ""},
      {"map: ~", {}, ""},
      {"map: {a: [1], b: 2}", {{"preset", "p"}, {"b", "2"}}, "line 1: cannot unmarshal !!seq into string"},
      {"map: [a]", {{"preset", "p"}}, "line 1: cannot unmarshal !!seq into map[string]string"},
      {"base: &m {a: 1, b: 1}\nmap: {<<: *m, b: 2}", {{"preset", "p"}, {"a", "1"}, {"b", "2"}}, ""},
      {"x: &m1 {a: 1}\ny: &m2 {a: 2, c: 2}\nmap: {<<: [*m1, *m2]}", {{"preset", "p"}, {"a", "1"}, {"c", "2"}}, ""},
  };
  for (const auto& c : cases) {
    const auto o = DecodeCollections(c.input);
    EXPECT_EQ(o.error, *c.error ? OneError(c.error) : "") << c.input;
    EXPECT_EQ(o.value.map, c.want) << c.input;
  }
}

// A strict decode turns unknown fields, repeated fields and repeated map keys into entries of the
// same error list as type errors, in document order. A lenient decode passes them over without a
// word, as the last case shows, where only the type error remains.
TEST(YamlStrict, UnknownAndRepeatedKeysAreErrors) {
  struct Case {
    const char* input;
    const char* lenient;  // error when decoded leniently
    const char* strict;
  } cases[] = {
      {"flag: true\nlist: [a]\nmap: {a: b}\ninner: {a: x}\n", "", ""},
      {"flga: true", "", "yaml: unmarshal errors:\n  line 1: field flga not found in type test.Collections"},
      {"inner:\n  a: x\n  b: y\n", "", "yaml: unmarshal errors:\n  line 3: field b not found in type test.Inner"},
      {"flag: true\nflag: false\n", "",
       "yaml: unmarshal errors:\n  line 2: field flag already set in type test.Collections"},
      {"map:\n  a: x\n  a: y\n", "", "yaml: unmarshal errors:\n  line 3: key \"a\" already set in map"},
      {"nope: 1\nflag: 2\n", "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!int `2` into bool",
       "yaml: unmarshal errors:\n  line 1: field nope not found in type test.Collections\n"
       "  line 2: cannot unmarshal !!int `2` into bool"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeCollections(c.input).error, c.lenient) << c.input;
    EXPECT_EQ(DecodeCollections(c.input, yaml::Strictness::kStrict).error, c.strict) << c.input;
  }
}

// A lenient document with one strict section: the section refuses unknown and repeated keys (and
// being written twice), the rest passes unknown keys over and lists them with their paths and lines.
TEST(YamlStrictSection, RefusesWhatTheRestOnlyLists) {
  // A local element type with one field, enough to show index paths such as "items[1].nmae".
  struct Item {
    std::string name;
  };
  struct Case {
    const char* input;
    const char* error;
    std::vector<yaml::UnknownKey> unknown;
  } cases[] = {
      {"top: 1\nsafe: {a: x}\n", "", {}},
      {"topp: 1\nother:\n  deep: [x]\n", "", {{"topp", 1}, {"other", 2}}},
      {"loose:\n  a: x\n  b: y\n", "", {{"loose.b", 3}}},
      {"items:\n  - name: a\n  - nmae: b\n", "", {{"items[1].nmae", 3}}},
      {"safe:\n  a: x\n  b: y\n", "line 3: field b not found in type test.Safe", {}},
      {"safe:\n  a: x\n  a: y\n", "line 3: field a already set in type test.Safe", {}},
      {"safe: {a: x}\nsafe: {a: y}\n", "line 2: field safe already set in type test.Outer", {}},
      {"top: 1\ntop: 2\nloose: {a: x}\nloose: {a: y}\n", "", {}},
      {"safe: {b: x}\nbogus: 1\n", "line 1: field b not found in type test.Safe", {{"bogus", 2}}},
  };
  // Only "safe" is marked Strict(). Inside it, an unknown or repeated key is an error, and writing
  // "safe" twice is reported against the outer type. "top" and "loose" may repeat freely. Outside
  // a strict section, an unknown key goes into the unknown list with its dotted path and line, and
  // a whole unknown subtree counts once, under its own key ("other").
  for (const auto& c : cases) {
    std::int64_t top = 0;
    std::string safe;
    std::string loose;
    std::vector<Item> items;
    yaml::Record r("test.Outer");
    r.Int64("top", top)
        .Nested("safe", yaml::Record("test.Safe").Text("a", safe).Strict())
        .Nested("loose", yaml::Record("test.Loose").Text("a", loose))
        .RecordList<Item>("items", "test.Item", items, [](Item& i) {
          yaml::Record e("test.Item");
          e.Text("name", i.name);
          return e;
        });
    std::vector<yaml::UnknownKey> unknown;
    // Passing a vector asks for the unknown keys; the decode itself stays lenient.
    const auto st = yaml::Decode(c.input, r, yaml::Strictness::kLenient, &unknown);
    EXPECT_EQ(st ? "" : st.error().text(), *c.error ? OneError(c.error) : "") << c.input;
    EXPECT_EQ(unknown, c.unknown) << c.input;
  }
}

// DurationWithUnit refuses a bare number other than 0. The hint suggests "s" for decimal numbers
// but falls back to a generic example for hex. Null gives zero. A quoted "60" gets the ordinary
// type error. A refused value leaves the field at 7 s.
TEST(YamlDuration, UnitRequiredRefusesBareNumbersButZero) {
  struct Case {
    const char* input;
    std::chrono::nanoseconds want;
    const char* error;
  } cases[] = {
      {"timeout: 90s", std::chrono::seconds(90), ""},
      {"timeout: 1m30s", std::chrono::seconds(90), ""},
      {"timeout: 0", std::chrono::nanoseconds(0), ""},
      {"timeout: ~", std::chrono::nanoseconds(0), ""},
      {"timeout: 60", std::chrono::seconds(7),
       "line 1: duration 60 has no unit: write 60s for seconds (units: ns, us, ms, s, m, h)"},
      {"timeout: 1.5", std::chrono::seconds(7),
       "line 1: duration 1.5 has no unit: write 1.5s for seconds (units: ns, us, ms, s, m, h)"},
      {"timeout: 0x3c", std::chrono::seconds(7),
       "line 1: duration 0x3c has no unit: write it with one, such as 60s (units: ns, us, ms, s, m, h)"},
      {"timeout: \"60\"", std::chrono::seconds(7), "line 1: cannot unmarshal !!str `60` into time.Duration"},
  };
  for (const auto& c : cases) {
    std::chrono::nanoseconds timeout = std::chrono::seconds(7);
    std::chrono::nanoseconds bare = std::chrono::seconds(7);
    yaml::Record r("test.Timeouts");
    r.DurationWithUnit("timeout", timeout).Duration("bare", bare);
    const auto st = yaml::Decode(c.input, r);
    EXPECT_EQ(st ? "" : st.error().text(), *c.error ? OneError(c.error) : "") << c.input;
    EXPECT_EQ(timeout, c.want) << c.input;
  }
  // Elsewhere a bare number still counts nanoseconds.
  std::chrono::nanoseconds bare{0};
  // The plain Duration field in the same kind of record reads a bare 60 as 60 ns.
  ASSERT_TRUE(yaml::Decode("bare: 60", yaml::Record("test.Bare").Duration("bare", bare)).has_value());
  EXPECT_EQ(bare, std::chrono::nanoseconds(60));
}

// What a broken file asked for: the part before its syntax error decodes, type errors are passed
// over, and a syntax error is told from a type error by its kind.
TEST(DecodeBeforeError, SetsWhatStandsBeforeTheError) {
  // DecodeBeforeError assigns what stands before the first syntax error, and type errors along the
  // way are passed over. In the second case, "a: B" inside inner is set although the error comes
  // later in the same mapping. An error in the first value, or a root that is not a mapping, sets
  // nothing.
  struct Case {
    const char* input;
    const char* text;
    std::int64_t number;
    const char* inner;
  } cases[] = {
      {"text: x\nnumber: [1\n", "x", 7, "A"},
      {"inner:\n  a: B\n bad: [\n", "T", 7, "B"},
      {"text: x\nnumber: 3\n", "x", 3, "A"},
      {"text: [\n", "T", 7, "A"},
      {"text: x\nnumber: nope\ninner:\n  a: C\n", "x", 7, "C"},
      {"", "T", 7, "A"},
      {"- a\n- b: [\n", "T", 7, "A"},
  };
  for (const auto& c : cases) {
    Sample s;
    // Its result is not checked here; only the fields show what it did.
    yaml::DecodeBeforeError(c.input, Schema(s));
    EXPECT_EQ(s.text, c.text) << c.input;
    EXPECT_EQ(s.number, c.number) << c.input;
    EXPECT_EQ(s.inner, c.inner) << c.input;
  }
  Sample s;
  const auto syntax = yaml::Decode("text: [\n", Schema(s));
  ASSERT_FALSE(syntax.has_value());
  // Decode sets nothing on a syntax error. The error's kind tells it apart from type errors, which
  // carry kOther.
  EXPECT_EQ(syntax.error().kind, base::ErrorKind::kSyntax);
  const auto type = yaml::Decode("number: nope\n", Schema(s));
  ASSERT_FALSE(type.has_value());
  EXPECT_EQ(type.error().kind, base::ErrorKind::kOther);
}

}  // namespace
