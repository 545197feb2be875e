// Samples kept between gathers publish what emitting every present item's sample would: seeded
// random histories of items (kept, appended, made again, all new; present or not) with label values
// that repeat, need escapes, hold zero bytes or invalid UTF-8, encoded both ways and compared.
#include "prom/kept_samples.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "prom/encode.hpp"
#include "prom/registry.hpp"

#include "func_collector.hpp"

namespace {

using namespace std::literals;

// Variable labels out of name order and a constant label, so that values are reordered on the way in.
prom::DescPtr ClientDesc() {
  return prom::NewDesc("client_info", "One per client.", {"mac", "host", "ip"}, {{"site", "north"}},
                       prom::Repeats::kPublishOnce);
}

std::string Encoded(const prom::Gathered& g, prom::Format format) {
  prom::Output out;
  prom::Encode(format, g, out);
  return std::move(out.buf);
}

class History {
 public:
  explicit History(std::uint32_t seed) : rng_(seed) {}

  using Values = std::array<std::string, 3>;

  Values Random() {
    static const std::string kHosts[] = {"",        "a",         "ab",    "host-1",  "host-1\\x",
                                         "q\"uote", "new\nline", "z\xff", "nul\0x"s, "nul"};
    Values v;
    v[0] = "00:11:22:33:44:" + std::to_string(Pick(10, 14));
    v[1] = kHosts[Pick(0, 9)];
    v[2] = "10.0.0." + std::to_string(Pick(1, 6));
    return v;
  }

  // One step: changes the items and says how many leading ones are kept.
  std::size_t Step() {
    std::size_t kept = items.size();
    switch (Pick(0, 5)) {
      case 0:
      case 1: break;  // the same items
      case 2:
        for (int n = Pick(1, 20); n > 0; --n) items.push_back(Random());
        break;
      case 3: {
        kept = items.empty() ? 0 : static_cast<std::size_t>(Pick(0, static_cast<int>(items.size()) - 1));
        items.resize(kept);
        for (int n = Pick(0, 20); n > 0; --n) items.push_back(Random());
        break;
      }
      default:
        kept = 0;
        items.clear();
        for (int n = Pick(0, 80); n > 0; --n) items.push_back(Random());
        break;
    }
    present.assign(items.size(), false);
    for (std::size_t i = 0; i < items.size(); ++i) present[i] = Pick(0, 9) < 6;
    return kept;
  }

  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  std::vector<Values> items;
  std::vector<bool> present;

 private:
  std::mt19937 rng_;
};

TEST(KeptSamples, PublishWhatEmittingEveryPresentItemWould) {
  const prom::DescPtr desc = ClientDesc();
  const prom::DescPtr other = prom::NewDesc("other", "Another family.", {"x"});
  int packed_again = 0;
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    History h(seed);
    // Half the histories drop the samples no item holds as soon as they outnumber the others.
    prom::KeptSamples kept(desc, seed % 2 == 0 ? 0 : 4096);
    std::size_t kept_items = 0;
    auto emit_other = [&](prom::MetricSink& sink) { sink.Emit(*other, prom::ValueType::kGauge, 2, {"y"}); };

    prom::Registry kept_registry;
    ASSERT_TRUE(
        kept_registry
            .Register(std::make_shared<FuncCollector>(std::vector<prom::DescPtr>{desc, other},
                                                      [&](prom::MetricSink& sink) {
                                                        emit_other(sink);
                                                        kept.Begin(h.items.size(), kept_items);
                                                        for (std::size_t i = 0; i < h.items.size(); ++i) {
                                                          if (!h.present[i]) continue;
                                                          const History::Values& v = h.items[i];
                                                          kept.Take(static_cast<std::uint32_t>(i), [&] {
                                                            ++packed_again;
                                                            return std::array<std::string_view, 3>{v[0], v[1], v[2]};
                                                          });
                                                        }
                                                        sink.EmitSorted(*desc, prom::ValueType::kGauge, kept.Finish(1));
                                                      }))
            .has_value());
    prom::Registry each_registry;
    ASSERT_TRUE(each_registry
                    .Register(std::make_shared<FuncCollector>(
                        std::vector<prom::DescPtr>{desc, other},
                        [&](prom::MetricSink& sink) {
                          for (std::size_t i = 0; i < h.items.size(); ++i) {
                            if (!h.present[i]) continue;
                            const History::Values& v = h.items[i];
                            sink.Emit(*desc, prom::ValueType::kGauge, 1, {v[0], v[1], v[2]});
                          }
                          emit_other(sink);
                        }))
                    .has_value());

    // Now and then a gather is held, like a reply still being written, while the next one runs.
    std::optional<prom::Gathered> held;
    std::string held_text;
    for (int step = 0; step < 60; ++step) {
      kept_items = h.Step();
      SCOPED_TRACE("seed " + std::to_string(seed) + ", step " + std::to_string(step));
      prom::Gathered got = kept_registry.Gather();
      const prom::Gathered want = each_registry.Gather();
      ASSERT_FALSE(got.error.has_value()) << got.error->text();
      ASSERT_FALSE(want.error.has_value()) << want.error->text();
      for (const prom::Format f : {prom::Format::kText, prom::Format::kProtoDelimited, prom::Format::kProtoCompact}) {
        EXPECT_EQ(Encoded(got, f), Encoded(want, f));
      }
      EXPECT_EQ(prom::EstimateSize(prom::Format::kProtoDelimited, got),
                prom::EstimateSize(prom::Format::kProtoDelimited, want));
      if (held) {
        EXPECT_EQ(Encoded(*held, prom::Format::kText), held_text);
      }
      if (h.Pick(0, 3) == 0) {
        held_text = Encoded(got, prom::Format::kText);
        held.emplace(std::move(got));
      } else {
        held.reset();
      }
    }
  }
  EXPECT_GT(packed_again, 0);
}

// Kept samples handed to a family that other samples join, or to a sink that is no gather, come
// out as emitting them one by one would.
TEST(KeptSamples, JoinedByOtherSamplesOrTakenOneByOne) {
  const prom::DescPtr desc = ClientDesc();
  prom::KeptSamples kept(desc);
  const std::array<std::array<std::string_view, 3>, 3> items{
      {{"m1", "h", "10.0.0.2"}, {"m1", "h", "10.0.0.1"}, {"m1", "h", "10.0.0.2"}}};
  auto take_all = [&] {
    kept.Begin(items.size(), 0);
    for (std::uint32_t i = 0; i < items.size(); ++i) kept.Take(i, [&] { return items[i]; });
    return kept.Finish(1);
  };
  prom::Registry joined;
  ASSERT_TRUE(joined
                  .Register(std::make_shared<FuncCollector>(
                      std::vector<prom::DescPtr>{desc},
                      [&](prom::MetricSink& sink) {
                        sink.EmitSorted(*desc, prom::ValueType::kGauge, take_all());
                        sink.Emit(*desc, prom::ValueType::kGauge, 1, {"m0", "h", "10.0.0.3"});
                      }))
                  .has_value());
  const prom::Gathered g = joined.Gather();
  ASSERT_FALSE(g.error.has_value());
  EXPECT_EQ(Encoded(g, prom::Format::kText),
            "# HELP client_info One per client.\n# TYPE client_info gauge\n"
            "client_info{host=\"h\",ip=\"10.0.0.1\",mac=\"m1\",site=\"north\"} 1\n"
            "client_info{host=\"h\",ip=\"10.0.0.2\",mac=\"m1\",site=\"north\"} 1\n"
            "client_info{host=\"h\",ip=\"10.0.0.3\",mac=\"m0\",site=\"north\"} 1\n");

  // A sink of its own gets the distinct samples in order, values in the variable labels' order.
  struct Rows final : prom::MetricSink {
    void Emit(const prom::Desc&, prom::ValueType, double value, std::span<const std::string_view> v) override {
      rows.push_back(std::string(v[0]) + "|" + std::string(v[1]) + "|" + std::string(v[2]) + "=" +
                     std::to_string(static_cast<int>(value)));
    }
    void Error(base::Error) override {}
    std::vector<std::string> rows;
  } rows;
  rows.EmitSorted(*desc, prom::ValueType::kGauge, take_all());
  EXPECT_EQ(rows.rows, (std::vector<std::string>{"m1|h|10.0.0.1=1", "m1|h|10.0.0.2=1"}));
}

// Gathers that take the same samples while the list of the one before is still held (concurrent
// replies of an unchanged file) share that list; any change, or a list no reply holds, makes a new one.
TEST(KeptSamples, GathersOfTheSameSamplesShareTheListStillHeld) {
  const prom::DescPtr desc = ClientDesc();
  prom::KeptSamples kept(desc);
  const std::array<std::array<std::string_view, 3>, 3> items{
      {{"m1", "h", "10.0.0.2"}, {"m2", "h", "10.0.0.1"}, {"m3", "g", "10.0.0.3"}}};
  auto gather = [&](std::size_t kept_items, std::uint32_t skip) {
    kept.Begin(items.size(), kept_items);
    for (std::uint32_t i = 0; i < items.size(); ++i) {
      if (i != skip) kept.Take(i, [&] { return items[i]; });
    }
    return kept.Finish(1);
  };
  auto rows = [](const prom::SortedSamples& s) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const prom::Sample& x : s.samples) out.emplace_back(x.block, x.offset);
    return out;
  };
  constexpr std::uint32_t kAll = 99;
  std::optional<prom::SortedSamples> first = gather(0, kAll);
  const auto first_rows = rows(*first);
  ASSERT_EQ(first_rows.size(), 3u);

  const prom::SortedSamples same = gather(items.size(), kAll);
  EXPECT_EQ(same.samples.shared(), first->samples.shared());
  EXPECT_EQ(same.label_bytes, first->label_bytes);
  EXPECT_EQ(same.metric_bytes, first->metric_bytes);

  // One item gone: a list of its own, and the held one as it was.
  const prom::SortedSamples fewer = gather(items.size(), 1);
  EXPECT_NE(fewer.samples.shared(), first->samples.shared());
  EXPECT_EQ(fewer.samples.size(), 2u);
  EXPECT_LT(fewer.label_bytes, first->label_bytes);
  EXPECT_EQ(rows(*first), first_rows);

  // Written to, a shared list is copied first.
  prom::SampleList copy = same.samples;
  copy.push_back(prom::Sample{});
  EXPECT_EQ(copy.size(), 4u);
  EXPECT_EQ(rows(*first), first_rows);

  // After a gather of other samples: a new list, alike to the first.
  first.reset();
  const prom::SortedSamples again = gather(items.size(), kAll);
  EXPECT_NE(again.samples.shared(), fewer.samples.shared());
  EXPECT_EQ(rows(again), first_rows);
}

}  // namespace
