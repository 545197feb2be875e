/*
 * Tests for prom::Registry: how registration vets descriptors, and how Gather merges what
 * collectors emit into families sorted by name, with samples sorted byte-wise by label values.
 * They also cover how repeated samples are kept or reported under each Repeats setting, how errors
 * pile up in the order found, how invalid UTF-8 is mended, and how const labels and build info
 * work. Most collectors are FuncCollectors built by Make: the descriptors given decide whether the
 * registry checks the collector's samples against them. Rows reads the gathered labels back
 * through the Labels cursor, so the expectations can be written as plain strings.
 */
#include "prom/registry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8.hpp"
#include "prom/build_info.hpp"
#include "prom/collector.hpp"
#include "prom/metric.hpp"

#include "func_collector.hpp"

namespace {

using prom::DescPtr;
using prom::ValueType;

// Wraps a descriptor list and an emit function in a FuncCollector, so a test can register a
// collector that only describes, or one that only emits (an empty list leaves it unchecked, as the
// later tests rely on).
std::shared_ptr<FuncCollector> Make(std::vector<DescPtr> descs, std::function<void(prom::MetricSink&)> collect = {}) {
  // An empty std::function would throw when the registry calls it during Gather, so a collector
  // that only describes gets an emit function that does nothing.
  if (!collect) collect = [](prom::MetricSink&) {};
  return std::make_shared<FuncCollector>(std::move(descs), std::move(collect));
}

// The label values of every sample of a family, joined by "|".
std::vector<std::string> Rows(const prom::Gathered& g, const prom::Family& f) {
  std::vector<std::string> rows;
  for (const auto& s : f.samples) {
    // Label values are not stored in the sample itself; the gathered result hands out a cursor,
    // and Next is called once per label name, in the family's label order.
    auto labels = g.Labels(s);
    std::string row;
    for (std::size_t i = 0; i < f.label_names.size(); ++i) {
      // A separator goes before every value but the first, so empty values still keep their place:
      // ("", "9", "m") becomes "|9|m".
      if (i) row += "|";
      row += labels.Next();
    }
    rows.push_back(row);
  }
  return rows;
}

// Shared by several tests: three variable labels and no const labels, so each sample needs exactly
// three values.
const DescPtr kClient = prom::NewDesc("dhcpd_leases_active_client", "The number of leases", {"hostname", "ip", "mac"});

TEST(Registry, RegistrationErrors) {
  struct Case {
    const char* what;
    std::vector<DescPtr> first;   // registered beforehand (empty: nothing)
    std::vector<DescPtr> second;  // must fail with text
    std::string text;
  };
  // The one valid descriptor that the conflict cases register first and then collide with.
  const auto good = prom::NewDesc("a_total", "help a", {"x"});
  const Case cases[] = {
      {"invalid metric name",
       {},
       {prom::NewDesc("0bad", "h", {})},
       R"(descriptor Desc{fqName: "0bad", help: "h", constLabels: {}, variableLabels: {}} is invalid: "0bad" is not a valid metric name)"},
      {"invalid label name",
       {},
       {prom::NewDesc("m", "h", {"__x"})},
       R"(descriptor Desc{fqName: "m", help: "h", constLabels: {}, variableLabels: {__x}} is invalid: "__x" is not a valid label name for metric "m")"},
      {"label repeated",
       {},
       {prom::NewDesc("m", "h", {"a", "a"})},
       R"(descriptor Desc{fqName: "m", help: "h", constLabels: {}, variableLabels: {a,a}} is invalid: duplicate label names in constant and variable labels for metric "m")"},
      {"same collector twice", {good}, {good}, "duplicate metrics collector registration attempted"},
      {"same descriptor in another collector",
       {good},
       {good, prom::NewDesc("b", "h", {})},
       R"(descriptor Desc{fqName: "a_total", help: "help a", constLabels: {}, variableLabels: {x}} already exists with the same fully-qualified name and const label values)"},
      {"other help for a name",
       {good},
       {prom::NewDesc("a_total", "other", {"x"}, {{"c", "1"}})},
       R"(a previously registered descriptor with the same fully-qualified name as Desc{fqName: "a_total", help: "other", constLabels: {c="1"}, variableLabels: {x}} has different label names or a different help string)"},
  };
  for (const auto& c : cases) {
    // A fresh registry for each case, so nothing registered by one case can clash with the next.
    prom::Registry r;
    if (!c.first.empty()) {
      ASSERT_TRUE(r.Register(Make(c.first))) << c.what;
    }
    // Make builds a new collector object every time. The "same collector twice" case still fails
    // as a duplicate, so the registry recognizes a collector by the descriptors it describes, not
    // by the object's address.
    const auto st = r.Register(Make(c.second));
    ASSERT_FALSE(st) << c.what;
    // The texts must match to the byte. The "other help" case gets past the identity check only
    // because its const label c="1" sets it apart, and is then caught by the rule that one name
    // has one help string and one set of label names.
    EXPECT_EQ(st.error().text(), c.text) << c.what;
  }
}

TEST(Registry, RegisterOrExistingHandsBackTheFirstCollector) {
  prom::Registry r;
  // Two distinct counters with the same name and help describe the same descriptor, so the second
  // cannot be registered next to the first.
  auto first = prom::NewCounter({.name = "scrapes_total", .help = "h"});
  auto second = prom::NewCounter({.name = "scrapes_total", .help = "h"});
  ASSERT_TRUE(r.Register(first));
  // Instead of the conflict error this returns the collector already registered, so a caller can
  // keep using whichever one reached the registry first.
  const auto got = r.RegisterOrExisting(second);
  ASSERT_TRUE(got);
  // Compares raw pointers: got holds the first counter itself, not an equal copy.
  EXPECT_EQ(got->get(), first.get());
  // Unregister reports whether anything was removed: true the first time, false once the counter
  // is gone. After that the name is free again, so the second counter registers.
  EXPECT_TRUE(r.Unregister(*first));
  EXPECT_FALSE(r.Unregister(*first));
  EXPECT_TRUE(r.Register(second));
}

TEST(Registry, GatherSortsFamiliesAndSamplesAndDropsEmptyFamilies) {
  prom::Registry r;
  const auto zeta = prom::NewDesc("zeta", "z", {});
  // Described but never emitted: Gather leaves the family out rather than publishing it with no
  // samples.
  const auto empty = prom::NewDesc("empty", "never collected", {"x"});
  ASSERT_TRUE(r.Register(Make({kClient, zeta, empty}, [&](prom::MetricSink& sink) {
    sink.Emit(*zeta, ValueType::kGauge, 3);
    // Byte-wise order: "" < "B" < "a" < "a\0" < "ab"; ties on hostname fall to ip, then mac.
    for (const auto& [h, ip, mac] : std::vector<std::array<std::string, 3>>{{"ab", "1", "m"},
                                                                            {"a", "2", "m"},
                                                                            {"B", "1", "m"},
                                                                            {"", "9", "m"},
                                                                            {std::string("a\0", 2), "0", "m"},
                                                                            {"a", "10", "m"},
                                                                            {"a", "10", "l"},
                                                                            {"longer-than-eight-bytes-1", "1", "m"},
                                                                            {"longer-than-eight-bytes-0", "1", "m"}}) {
      sink.Emit(*kClient, ValueType::kGauge, 1, {h, ip, mac});
    }
  })));
  // The namespace is joined to the name with "_", giving "a_count_total", which sorts before
  // "dhcpd…" and so comes first.
  auto counter = prom::NewCounter({.ns = "a", .name = "count_total", .help = "c"});
  counter->Add(2.5);
  // 2.5 + 1 = 3.5; the Add(-7) below leaves this unchanged.
  counter->Inc();
  counter->Add(-7);  // ignored: counters never go down
  ASSERT_TRUE(r.Register(counter));

  const auto g = r.Gather();
  // The streamed text is evaluated only when the assertion fails, so g.error is never dereferenced
  // when it is empty.
  ASSERT_FALSE(g.error) << g.error->text();
  ASSERT_EQ(g.families.size(), 3u);
  EXPECT_EQ(g.families[0].name, "a_count_total");
  EXPECT_EQ(g.families[0].type, ValueType::kCounter);
  EXPECT_EQ(g.families[0].samples.at(0).value, 3.5);
  EXPECT_EQ(g.families[1].name, "dhcpd_leases_active_client");
  EXPECT_EQ(g.families[2].name, "zeta");
  // Samples are ordered by hostname, then ip, then mac, comparing raw bytes. "B" (0x42) precedes
  // "a" (0x61). Under hostname "a", ip "10" precedes "2", and mac "l" precedes "m". "a\0" follows
  // plain "a" because it is longer with the same prefix. The two long hostnames are told apart
  // only at their final byte.
  EXPECT_THAT(Rows(g, g.families[1]),
              ::testing::ElementsAre("|9|m", "B|1|m", "a|10|l", "a|10|m", "a|2|m", std::string("a\0|0|m", 6), "ab|1|m",
                                     "longer-than-eight-bytes-0|1|m", "longer-than-eight-bytes-1|1|m"));
}

// Against a plain sort of the tuples: values with long shared prefixes, zero bytes, empty values
// and repeats, so the sort must look past its first key window many times.
TEST(Registry, SortAndRepeatsAgreeWithAReferenceSort) {
  // A fixed seed keeps the 3000 tuples the same on every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  // The pieces bring in empty values, zero bytes, prefixes that differ only far in, and a byte
  // that is not valid UTF-8, so mending can merge tuples that were distinct as emitted.
  const std::vector<std::string> pieces = {
      "",   "a",   std::string("\0", 1), std::string("a\0b", 3), "host-000000000000000", "host-0000000000000001",
      "ab", "\xff"};
  std::vector<std::array<std::string, 3>> tuples;
  for (int i = 0; i < 3000; ++i) {
    std::array<std::string, 3> t;
    // Each value joins two of the 8 pieces, giving 64 possible values per label, so 3000 draws
    // repeat many tuples.
    for (auto& v : t) v = pieces[rng() % pieces.size()] + pieces[rng() % pieces.size()];
    tuples.push_back(t);
  }
  const auto desc = prom::NewDesc("t", "h", {"a", "b", "c"});
  prom::Registry r;
  ASSERT_TRUE(r.Register(Make({desc}, [&](prom::MetricSink& sink) {
    for (std::size_t i = 0; i < tuples.size(); ++i) {
      // The value is the emission index, so each published sample shows which of its repeats was
      // kept.
      sink.Emit(*desc, ValueType::kGauge, static_cast<double>(i), {tuples[i][0], tuples[i][1], tuples[i][2]});
    }
  })));
  const auto g = r.Gather();

  // Reference: first occurrence of each tuple, in tuple order (invalid UTF-8 mended as intake does).
  std::map<std::array<std::string, 3>, std::size_t> first;
  for (std::size_t i = 0; i < tuples.size(); ++i) {
    auto t = tuples[i];
    for (auto& v : t) v = base::utf8::Sanitize(v);
    // std::map::emplace does not overwrite an existing key, so each tuple keeps its first index.
    // std::string compares chars as unsigned bytes, so the map's order is the same byte order the
    // registry sorts by.
    first.emplace(t, i);
  }
  const auto& samples = g.families.at(0).samples;
  // Repeats are dropped, not published, so the family holds exactly one sample per distinct mended
  // tuple.
  ASSERT_EQ(samples.size(), first.size());
  std::size_t i = 0;
  for (const auto& [t, index] : first) {
    auto labels = g.Labels(samples[i]);
    const std::array<std::string, 3> got = {std::string(labels.Next()), std::string(labels.Next()),
                                            std::string(labels.Next())};
    ASSERT_EQ(got, t) << "at " << i;
    EXPECT_EQ(samples[i].value, static_cast<double>(index)) << "the first collected must stay";
    ++i;
  }
  // With the default policy each later repeat is one error: for 3000 tuples and N distinct ones
  // the text starts with "3000-N error(s) occurred:".
  ASSERT_TRUE(g.error);
  EXPECT_THAT(g.error->text(),
              ::testing::StartsWith(std::to_string(tuples.size() - first.size()) + " error(s) occurred:"));
}

TEST(Registry, RepeatedSampleKeepsTheFirstAndFailsTheGather) {
  prom::Registry r;
  ASSERT_TRUE(r.Register(Make({kClient}, [](prom::MetricSink& sink) {
    sink.Emit(*kClient, ValueType::kGauge, 1, {"h", "10.0.0.5", "m"});
    sink.Emit(*kClient, ValueType::kGauge, 1, {"other", "10.0.0.6", "m"});
    // Same label values as the first emit, different value. The error quotes this value (2), while
    // the published sample keeps 1.
    sink.Emit(*kClient, ValueType::kGauge, 2, {"h", "10.0.0.5", "m"});
  })));
  const auto g = r.Gather();
  ASSERT_TRUE(g.error);
  EXPECT_EQ(
      g.error->text(),
      R"(collected metric "dhcpd_leases_active_client" { label:<name:"hostname" value:"h" > label:<name:"ip" value:"10.0.0.5" > label:<name:"mac" value:"m" > gauge:<value:2 > } was collected before with the same name and label values)");
  ASSERT_EQ(g.families.size(), 1u);
  // The sample with distinct labels ("other") is still published; only the repeat is rejected.
  ASSERT_EQ(g.families[0].samples.size(), 2u);
  EXPECT_EQ(g.families[0].samples[0].value, 1);  // the first one stays
}

// A family whose descriptors all ask for it publishes repeated samples once, the first collected,
// without an error; any family fed by a descriptor that does not ask keeps failing on them.
TEST(Registry, RepeatsArePublishedOnceOnlyWhereEveryDescriptorAsksForIt) {
  using prom::Repeats;
  struct Emit {
    int desc;  // index into the case's descriptors
    std::string label;
    double value;
  };
  struct Case {
    std::string name;
    std::vector<Repeats> descs;  // all of family "f", label "l", one help
    std::vector<Emit> emits;
    std::vector<std::string> rows;  // published label values, in order, with their values
    int errors;                     // repeated-sample errors of the gather
  };
  // Rows are shown after sorting, so in the first case "a=2" comes before "b=1" even though "b"
  // was emitted first, and values 3, 4 and 5 are dropped.
  const std::vector<Case> cases = {
      {"once: later repeats left out quietly, the first value stays",
       {Repeats::kPublishOnce},
       {{0, "b", 1}, {0, "a", 2}, {0, "b", 3}, {0, "b", 4}, {0, "a", 5}},
       {"a=2", "b=1"},
       0},
      {"once: values equal only after the UTF-8 repair are one sample",
       {Repeats::kPublishOnce},
       {{0, "pc\xff", 1}, {0, "pc\xfe", 2}, {0, "pc\xEF\xBF\xBD", 3}},
       {"pc\xEF\xBF\xBD=1"},
       0},
      {"fail: every repeat is an error", {Repeats::kFail}, {{0, "b", 1}, {0, "b", 2}, {0, "b", 3}}, {"b=1"}, 2},
      {"once and fail feeding one family: the family fails on repeats",
       {Repeats::kPublishOnce, Repeats::kFail},
       {{0, "x", 1}, {0, "x", 2}, {1, "y", 3}},
       {"x=1", "y=3"},
       1},
      {"once without repeats: nothing changes", {Repeats::kPublishOnce}, {{0, "c", 1}, {0, "a", 2}}, {"a=2", "c=1"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DescPtr> descs;
    // Every descriptor has the same name, help and label, and differs only in its Repeats policy,
    // so all of them feed the single family "f".
    for (const Repeats repeats : c.descs) descs.push_back(prom::NewDesc("f", "h", {"l"}, {}, repeats));
    prom::Registry r;
    // One unchecked collector per descriptor: one name may not be described twice.
    for (std::size_t i = 0; i < descs.size(); ++i) {
      // i is captured by value so each collector emits only its own descriptor's entries. c and
      // descs are captured by reference, which holds because Gather runs before this loop
      // iteration ends.
      ASSERT_TRUE(r.Register(Make({}, [&, i](prom::MetricSink& sink) {
        for (const Emit& e : c.emits) {
          if (static_cast<std::size_t>(e.desc) == i) sink.Emit(*descs[i], ValueType::kGauge, e.value, {e.label});
        }
      })));
    }
    const auto g = r.Gather();
    ASSERT_EQ(g.families.size(), 1u);
    std::vector<std::string> rows = Rows(g, g.families[0]);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Appends the value as "=N", so the comparison checks which repeat was kept as well as which
      // labels were published.
      rows[i] += "=" + std::to_string(static_cast<int>(g.families[0].samples[i].value));
    }
    EXPECT_EQ(rows, c.rows);
    if (c.errors == 0) {
      EXPECT_FALSE(g.error) << g.error->text();
    } else {
      ASSERT_TRUE(g.error);
      const std::string text = g.error->text();
      std::size_t found = 0;
      // Searches again from at + 1 so each occurrence is counted once, and the count is compared
      // with the case's expected number of errors.
      for (auto at = text.find("was collected before"); at != std::string::npos;
           at = text.find("was collected before", at + 1)) {
        ++found;
      }
      EXPECT_EQ(found, static_cast<std::size_t>(c.errors)) << text;
    }

    // The wire sizes counted the dropped samples out: the delimited encoding is the one of a gather
    // that never saw them.
    prom::Registry plain;
    // Re-emits exactly the published samples, in sorted order, through a default-policy descriptor
    // in a fresh registry. Any byte counts left over from dropped samples would then show up as a
    // mismatch.
    ASSERT_TRUE(plain.Register(Make({}, [&](prom::MetricSink& sink) {
      const auto d = prom::NewDesc("f", "h", {"l"});
      for (const auto& sample : g.families[0].samples) {
        auto labels = g.Labels(sample);
        sink.Emit(*d, ValueType::kGauge, sample.value, {labels.Next()});
      }
    })));
    const auto reference = plain.Gather();
    ASSERT_FALSE(reference.error);
    EXPECT_EQ(g.families[0].metric_bytes, reference.families[0].metric_bytes);
    EXPECT_EQ(g.families[0].label_bytes, reference.families[0].label_bytes);
  }
}

TEST(Registry, SeveralErrorsAreCountedAndListedInTheOrderFound) {
  prom::Registry r;
  const auto gauge = prom::NewDesc("g", "help g", {"l"});
  const auto same_name_other_help = prom::NewDesc("g", "other help", {"l"});
  // This collector describes gauge, so it is checked: wrong label counts and repeats are caught
  // against its descriptor.
  ASSERT_TRUE(r.Register(Make({gauge}, [&](prom::MetricSink& sink) {
    sink.Emit(*gauge, ValueType::kGauge, 1, {"b"});
    // Two values where the descriptor has one label: rejected with the cardinality error, which is
    // listed first because it is found first.
    sink.Emit(*gauge, ValueType::kGauge, 1, {"a", "extra"});
    sink.Emit(*gauge, ValueType::kGauge, 5, {"b"});
    // An error reported by the collector itself goes into the same list, between its sample errors
    // and those of the collector registered after it.
    sink.Error(base::Error("read failed"));
  })));
  // Describing nothing makes a collector unchecked: its samples meet only the family checks.
  ASSERT_TRUE(r.Register(Make({}, [&](prom::MetricSink& sink) {
    sink.Emit(*same_name_other_help, ValueType::kGauge, 1, {"c"});
    // Same descriptor, but the family is already a gauge from the first collector, so this counter
    // sample fails the family's type check.
    sink.Emit(*gauge, ValueType::kCounter, 1, {"d"});
  })));
  const auto g = r.Gather();
  ASSERT_TRUE(g.error);
  // Errors follow the order found: the first collector's three, then the second collector's two.
  // Only g{l="b"} = 1 survives, hence a single sample.
  EXPECT_EQ(g.error->text(),
            "5 error(s) occurred:"
            "\n* inconsistent label cardinality: expected 1 label values but got 2 in []string{\"a\", \"extra\"}"
            "\n* collected metric \"g\" { label:<name:\"l\" value:\"b\" > gauge:<value:5 > } was collected before "
            "with the same name and label values"
            "\n* read failed"
            "\n* collected metric g label:<name:\"l\" value:\"c\" > gauge:<value:1 >  has help \"other help\" but "
            "should have \"help g\""
            "\n* collected metric g label:<name:\"l\" value:\"d\" > counter:<value:1 >  should be a Gauge");
  ASSERT_EQ(g.families.size(), 1u);
  EXPECT_EQ(g.families[0].samples.size(), 1u);
}

TEST(Registry, UndescribedDescriptorOfACheckedCollectorIsRejected) {
  prom::Registry r;
  const auto described = prom::NewDesc("described", "h", {});
  const auto hidden = prom::NewDesc("hidden", "h", {});
  ASSERT_TRUE(r.Register(Make({described}, [&](prom::MetricSink& sink) {
    sink.Emit(*described, ValueType::kGauge, 1);
    // The collector did describe something, so it is checked, and a descriptor it never described
    // is refused even though that descriptor is valid.
    sink.Emit(*hidden, ValueType::kGauge, 1);
  })));
  const auto g = r.Gather();
  ASSERT_TRUE(g.error);
  EXPECT_EQ(
      g.error->text(),
      R"(collected metric hidden gauge:<value:1 >  with unregistered descriptor Desc{fqName: "hidden", help: "h", constLabels: {}, variableLabels: {}})");
}

TEST(Registry, InvalidUtf8LabelValuesAreMendedNotFatal) {
  prom::Registry r;
  ASSERT_TRUE(r.Register(Make({kClient}, [](prom::MetricSink& sink) {
    // Neither the lone bytes nor the truncated multi-byte sequence fail the gather. Each bad
    // sequence is replaced, as the expected rows show.
    sink.Emit(*kClient, ValueType::kGauge, 1, {"bad\xFF\xFEname", "10.0.0.1", "m"});
    sink.Emit(*kClient, ValueType::kGauge, 1, {"caf\xC3", "10.0.0.2", "m"});
  })));
  const auto g = r.Gather();
  ASSERT_FALSE(g.error) << g.error->text();
  EXPECT_THAT(Rows(g, g.families.at(0)),
              ::testing::ElementsAre("bad\xEF\xBF\xBDname|10.0.0.1|m", "caf\xEF\xBF\xBD|10.0.0.2|m"));
}

TEST(Registry, ConstLabelsAndConstMetrics) {
  // Const labels are given out of order. The descriptor's label names merge const and variable
  // labels in sorted order.
  const auto d = prom::NewDesc("info", "h", {"b"}, {{"c", "const"}, {"a", "first"}});
  ASSERT_FALSE(d->error());
  EXPECT_THAT(d->label_names(), ::testing::ElementsAre("a", "b", "c"));
  // Only variable labels take values here (one, for "b"), so an empty list fails with the same
  // cardinality text that Gather reports.
  const auto bad = prom::NewConstMetric(d, ValueType::kGauge, 1, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "inconsistent label cardinality: expected 1 label values but got 0 in []string{}");
  const auto good = prom::NewConstMetric(d, ValueType::kGauge, 7, {"var"});
  ASSERT_TRUE(good);
  prom::Registry r;
  // Emits the prebuilt const metric as it is; its row puts each const value at its sorted label
  // position: a=first, b=var, c=const.
  ASSERT_TRUE(r.Register(Make({d}, [&](prom::MetricSink& sink) { sink.Emit(*good); })));
  const auto g = r.Gather();
  ASSERT_FALSE(g.error);
  EXPECT_THAT(Rows(g, g.families.at(0)), ::testing::ElementsAre("first|var|const"));
}

TEST(Registry, BuildInfoCarriesVersionRevisionBranchAndCompiler) {
  struct Case {
    prom::BuildFacts facts;
    std::string row;  // branch|compiler|revision|version, the compiler in between
  };
  // The compiler label comes from prom::CompilerText, so the expected rows take it from there
  // instead of fixing a value.
  const std::string compiler(prom::CompilerText());
  const std::vector<Case> cases = {
      {{"1.0.0", "0123456789abcdef0123456789abcdef01234567", "main"},
       "main|" + compiler + "|0123456789abcdef0123456789abcdef01234567|1.0.0"},
      {{"1.0.0", "89ab", "feature/a \"b\""}, "feature/a \"b\"|" + compiler + "|89ab|1.0.0"},
      {{.version = "2.1.0"}, "unknown|" + compiler + "|unknown|2.1.0"},  // not built from git
  };
  for (const Case& c : cases) {
    prom::Registry r;
    // The name passed here becomes the family prefix, giving "tarnwick_build_info".
    ASSERT_TRUE(prom::RegisterBuildInfo(r, "tarnwick", c.facts));
    ASSERT_TRUE(prom::RegisterBuildInfo(r, "tarnwick", c.facts));  // again: no-op
    const auto g = r.Gather();
    ASSERT_FALSE(g.error);
    ASSERT_EQ(g.families.size(), 1u);
    EXPECT_EQ(g.families[0].name, "tarnwick_build_info");
    EXPECT_THAT(g.families[0].label_names, ::testing::ElementsAre("branch", "compiler", "revision", "version"));
    EXPECT_THAT(Rows(g, g.families[0]), ::testing::ElementsAre(c.row));
    EXPECT_EQ(g.families[0].samples[0].value, 1);
  }
}

TEST(Registry, DefaultRegistryHoldsTheProcessMetrics) {
  // The registry is gathered as built, without registering anything, so every process_* family
  // must come from the default registry itself.
  const auto g = prom::NewDefaultRegistry()->Gather();
  ASSERT_FALSE(g.error) << g.error->text();
  std::vector<std::string> names;
  for (const auto& f : g.families) names.push_back(f.name);
  EXPECT_THAT(names, ::testing::IsSupersetOf({"process_cpu_seconds_total", "process_max_fds", "process_open_fds",
                                              "process_resident_memory_bytes", "process_start_time_seconds",
                                              "process_virtual_memory_bytes", "process_virtual_memory_max_bytes"}));
  for (const auto& f : g.families) {
    if (f.name == "process_open_fds" || f.name == "process_resident_memory_bytes") {
      EXPECT_GT(f.samples[0].value, 0);
    }
    if (f.name == "process_start_time_seconds") {
      const double now = static_cast<double>(std::time(nullptr));
      // The start time must fall within the last day and at most one second in the future, which
      // allows for whole-second rounding in the current time.
      EXPECT_GT(f.samples[0].value, now - 86400);
      EXPECT_LE(f.samples[0].value, now + 1);
    }
  }
}

TEST(Registry, ConcurrentGathersAndUpdates) {
  prom::Registry r;
  auto counter = prom::NewCounterVec({.name = "events_total", .help = "h"}, {"kind"});
  ASSERT_TRUE(r.Register(counter));
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads each do 200 increments spread over five kinds while gathering, so gathers run
    // at the same time as updates.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string kind = std::to_string((t + i) % 5);
        // A failed label lookup skips the increment; the final total would then fall short of 800
        // and show it.
        if (auto c = counter->GetMetricWithLabelValues({std::string_view(kind)}); c) (*c)->Inc();
        const auto g = r.Gather();
        // Failures are collected in an atomic flag and checked after join rather than asserted on
        // the worker threads.
        if (g.error || g.families.size() != 1) failed = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(failed);
  const auto g = r.Gather();
  double total = 0;
  for (const auto& s : g.families.at(0).samples) total += s.value;
  // 4 threads × 200 increments = 800, summed over the kinds "0" to "4": no update is lost under
  // concurrent gathers.
  EXPECT_EQ(total, 800);
}

}  // namespace
