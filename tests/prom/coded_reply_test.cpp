// Compressed replies joined from pieces coded apart, some kept from earlier scrapes, decode to
// exactly the identity reply of the same gather: seeded random histories of kept per-client
// samples (appended, made again under a new file, clients coming and going, the family switched
// off and on) beside families collected afresh, every format, gzip and zstd, one to four threads.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "prom/coded_piece.hpp"
#include "prom/encode.hpp"
#include "prom/kept_samples.hpp"
#include "prom/registry.hpp"
#include "prom/reply_body.hpp"

#include "decode.hpp"
#include "func_collector.hpp"

namespace {

using prom::Coding;
using prom::Format;

std::string Identity(const prom::Gathered& g, Format format) {
  prom::Output out;
  prom::Encode(format, g, out);
  return std::move(out.buf);
}

struct Written {
  std::string body;
  prom::WriteStats stats;
  std::size_t pieces = 0;
};

Written Write(const prom::BodyPlan& plan, prom::CoderPool& coders, unsigned threads, std::size_t chunk = 4096) {
  Written w;
  w.stats = prom::WriteBody(
      plan, coders, threads,
      [&](std::string_view piece) {
        EXPECT_FALSE(piece.empty());
        ++w.pieces;
        w.body.append(piece);
        return true;
      },
      chunk);
  return w;
}

constexpr std::array kFormats = {Format::kText, Format::kProtoDelimited, Format::kProtoText, Format::kProtoCompact};

// Pieces of this much text, so that a few thousand samples make many segments.
constexpr std::size_t kSmallPieces = 2048;

// Text codes whole, in pieces, joined, and empty.
TEST(CodedPiece, PiecesCodedApartJoinIntoOneBody) {
  std::string text;
  std::mt19937 rng(7);
  for (int i = 0; i < 40000; ++i) text += "client{ip=\"10.0." + std::to_string(rng() % 256) + "\"} 1\n";
  for (const Coding coding : {Coding::kGzip, Coding::kZstd}) {
    SCOPED_TRACE(coding == Coding::kGzip ? "gzip" : "zstd");
    prom::PieceCoder coder(coding);
    ASSERT_TRUE(coder.ok());
    for (const std::vector<std::size_t>& cuts :
         std::vector<std::vector<std::size_t>>{{}, {0}, {1, 2, 3}, {1000, 70000, 500000}, {text.size()}}) {
      std::string body = coding == Coding::kGzip ? std::string(prom::GzipHeader()) : std::string();
      std::uint32_t crc = 0;
      std::size_t from = 0;
      std::vector<std::size_t> ends = cuts;
      ends.push_back(text.size());
      for (const std::size_t end : ends) {
        prom::CodedPiece piece;
        ASSERT_TRUE(coder.Code(std::string_view(text).substr(from, end - from), piece));
        EXPECT_EQ(piece.size, end - from);
        if (coding == Coding::kGzip) {
          EXPECT_EQ(piece.crc,
                    crc32(0, reinterpret_cast<const Bytef*>(text.data() + from), static_cast<uInt>(end - from)));
          crc = prom::CombineCrc(crc, piece.crc, piece.size);
        }
        body += piece.bytes;
        from = end;
      }
      if (coding == Coding::kGzip) body += prom::GzipEnd(crc, text.size());
      EXPECT_EQ(Decode(coding, body), text);
    }
    prom::CodedPiece empty;
    ASSERT_TRUE(coder.Code("", empty));
    EXPECT_EQ(empty.size, 0u);
  }
  EXPECT_EQ(Unzstd(std::string(prom::EmptyZstdFrame())), "");
  EXPECT_EQ(Gunzip(std::string(prom::GzipHeader()) + prom::GzipEnd(0, 0)), "");
}

// Clients as a lease file's records give them: each record one client, records appended, a new
// file making every record anew.
class Clients {
 public:
  explicit Clients(std::uint32_t seed) : rng_(seed) {}

  struct Record {
    std::array<std::string, 3> values;  // hostname, ip, mac
    bool present = true;
  };

  std::array<std::string, 3> RandomValues() {
    static const char* const kHosts[] = {"",        "android-5c1a", "DESKTOP-77Q", "host\\1",
                                         "q\"uote", "line\nfeed",   "bad\xff",     "printer"};
    const std::uint32_t n = Pick(0, 3999);
    return {std::string(kHosts[Pick(0, 7)]) + (Pick(0, 1) ? std::to_string(n) : ""),
            "10." + std::to_string(n / 256) + "." + std::to_string(n % 256) + ".1",
            "02:00:00:00:" + std::to_string(n % 97) + ":" + std::to_string(n % 89)};
  }

  // One step of the history; returns what it did, for the trace.
  std::string Step() {
    switch (Pick(0, 9)) {
      case 0:
      case 1: kept_ = records.size(); return "unchanged";
      case 2:
      case 3: {
        kept_ = records.size();
        for (int n = Pick(1, 30); n > 0; --n) records.push_back({RandomValues(), true});
        return "appended";
      }
      case 4: {
        kept_ = records.size();
        for (int n = Pick(1, 20); n > 0; --n) {
          if (!records.empty()) records[Pick(0, static_cast<int>(records.size()) - 1)].present ^= true;
        }
        return "clients came and went";
      }
      case 5: {
        // A new file renamed over the old: the same clients and some more, every record new.
        kept_ = 0;
        for (int n = Pick(0, 50); n > 0; --n) records.push_back({RandomValues(), true});
        std::shuffle(records.begin(), records.end(), rng_);
        return "renamed";
      }
      case 6:
        kept_ = records.size();
        enabled = !enabled;
        return enabled ? "switched on" : "switched off";
      case 7: {
        kept_ = 0;
        records.clear();
        for (int n = Pick(0, 3000); n > 0; --n) records.push_back({RandomValues(), true});
        return "all new";
      }
      default:
        kept_ = records.size();
        for (int n = Pick(1, 3); n > 0; --n) records.push_back({RandomValues(), true});
        if (!records.empty()) records[Pick(0, static_cast<int>(records.size()) - 1)].present = false;
        return "one or two more, one gone";
    }
  }

  void Collect(prom::MetricSink& sink, prom::KeptSamples& kept) {
    // Collected afresh: values that change with every scrape, and a family of many samples.
    sink.Emit(*scrapes_, prom::ValueType::kCounter, static_cast<double>(++scrape_), {});
    for (int i = Pick(0, 400); i > 0; --i) {
      sink.Emit(*addresses_, prom::ValueType::kGauge, Pick(0, 3) * 0.25, {"10.1." + std::to_string(i) + ".0"});
    }
    if (!enabled) return;
    // As the lease collector does: the records still there keep their samples.
    const std::size_t keep = enabled_before_ ? kept_ : 0;
    kept.Begin(records.size(), keep);
    for (std::uint32_t i = 0; i < records.size(); ++i) {
      if (!records[i].present) continue;
      kept.Take(i, [&] {
        const auto& v = records[i].values;
        return std::array<std::string_view, 3>{v[0], v[1], v[2]};
      });
    }
    sink.EmitSorted(kept.desc(), prom::ValueType::kGauge, kept.Finish(1));
  }

  void Collected() {
    enabled_before_ = enabled;
    gathered_ = records.size();
  }
  // The records of the last gather are all still there, at the same places; any more are new.
  void KeepAll() { kept_ = std::min(gathered_, records.size()); }

  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  std::vector<Record> records;
  bool enabled = true;

 private:
  std::mt19937 rng_;
  std::size_t kept_ = 0;
  std::size_t gathered_ = 0;
  bool enabled_before_ = false;
  double scrape_ = 0;
  prom::DescPtr scrapes_ = prom::NewDesc("a_scrapes_total", "Scrapes.", {});
  prom::DescPtr addresses_ = prom::NewDesc("b_address_state", "One per address.", {"address"});
};

prom::DescPtr ClientDesc() {
  return prom::NewDesc("dhcpd_leases_active_client", "Active clients.", {"hostname", "ip", "mac"}, {},
                       prom::Repeats::kPublishOnce);
}

TEST(CodedReply, RandomHistoriesDecodeToTheIdentityReplyOfTheSameGather) {
  std::size_t reused = 0;
  std::size_t steps = 0;
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    Clients clients(seed);
    prom::KeptSamples kept(ClientDesc(), seed % 2 == 0 ? 0 : 4096);
    prom::Registry registry;
    ASSERT_TRUE(registry.Register(
        std::make_shared<FuncCollector>([&](prom::MetricSink& sink) { clients.Collect(sink, kept); })));
    for (int n = clients.Pick(500, 3000); n > 0; --n) clients.records.push_back({clients.RandomValues(), true});
    prom::SegmentCache cache;
    prom::CoderPool coders;
    // A reply of an earlier gather planned but written only later, as a slow client's is.
    std::optional<prom::BodyPlan> held;
    std::string held_text;
    Coding held_coding = Coding::kGzip;
    for (int step = 0; step < 40; ++step) {
      const std::string what = clients.Step();
      SCOPED_TRACE("seed " + std::to_string(seed) + ", step " + std::to_string(step) + ": " + what);
      auto g = std::make_shared<const prom::Gathered>(registry.Gather());
      clients.Collected();
      ASSERT_FALSE(g->error) << g->error->text();
      ++steps;
      // Mostly the text format, as Prometheus asks; now and then another, which the cache holds
      // beside it or in its place.
      const Format format = clients.Pick(0, 3) == 0 ? kFormats[clients.Pick(0, 3)] : Format::kText;
      const std::string text = Identity(*g, format);
      const auto threads = static_cast<unsigned>(clients.Pick(1, 4));
      const auto identity = prom::PlanBody(g, format, Coding::kIdentity, &cache, kSmallPieces, kSmallPieces);
      EXPECT_EQ(Write(identity, coders, threads).body, text);
      for (const Coding coding : {Coding::kGzip, Coding::kZstd}) {
        SCOPED_TRACE(coding == Coding::kGzip ? "gzip" : "zstd");
        // Twice: the second finds every kept segment the first coded.
        for (int round = 0; round < 2; ++round) {
          const prom::BodyPlan plan = prom::PlanBody(g, format, coding, &cache, kSmallPieces, kSmallPieces);
          const Written w = Write(plan, coders, threads);
          EXPECT_EQ(Decode(coding, w.body), text);
          if (round == 1) {
            EXPECT_EQ(w.stats.made_kept, 0u);
          }
          reused += w.stats.pieces - w.stats.made;
        }
        if (!held && clients.Pick(0, 4) == 0) {
          held = prom::PlanBody(g, format, coding, &cache, kSmallPieces, kSmallPieces);
          held_text = text;
          held_coding = coding;
        }
      }
      if (held && clients.Pick(0, 2) == 0) {
        // Written whole, whatever the cache has done since it was planned.
        EXPECT_EQ(Decode(held_coding, Write(*held, coders, threads).body), held_text);
        held.reset();
      }
    }
  }
  EXPECT_GT(reused, steps);
}

// What a change costs: an unchanged gather codes no kept segment again, and a client more or
// less codes only the segments around it.
TEST(CodedReply, OnlyWhatChangedIsCompressedAgain) {
  Clients clients(11);
  prom::KeptSamples kept(ClientDesc());
  prom::Registry registry;
  ASSERT_TRUE(
      registry.Register(std::make_shared<FuncCollector>([&](prom::MetricSink& sink) { clients.Collect(sink, kept); })));
  for (int n = 0; n < 4000; ++n) clients.records.push_back({clients.RandomValues(), true});
  prom::SegmentCache cache;
  prom::CoderPool coders;
  const auto scrape = [&](Coding coding) {
    clients.KeepAll();
    auto g = std::make_shared<const prom::Gathered>(registry.Gather());
    clients.Collected();
    const auto plan = prom::PlanBody(g, Format::kText, coding, &cache, kSmallPieces, kSmallPieces);
    const Written w = Write(plan, coders, 2);
    EXPECT_EQ(Decode(coding, w.body), Identity(*g, Format::kText));
    return w.stats;
  };
  for (const Coding coding : {Coding::kGzip, Coding::kZstd}) {
    SCOPED_TRACE(coding == Coding::kGzip ? "gzip" : "zstd");
    const prom::WriteStats first = scrape(coding);
    EXPECT_GT(first.made_kept, 20u) << "the clients' family makes many segments";
    EXPECT_EQ(scrape(coding).made_kept, 0u);
    // A client more.
    clients.records.push_back({clients.RandomValues(), true});
    EXPECT_LE(scrape(coding).made_kept, 2u);
    // A client gone.
    clients.records[17].present = false;
    EXPECT_LE(scrape(coding).made_kept, 2u);
    EXPECT_EQ(scrape(coding).made_kept, 0u);
  }
  // Both codings are held at once; gzip's segments are brought up to date with the last changes.
  EXPECT_LE(scrape(Coding::kGzip).made_kept, 4u);
  EXPECT_EQ(scrape(Coding::kZstd).made_kept, 0u);
  EXPECT_EQ(scrape(Coding::kGzip).made_kept, 0u);
  EXPECT_EQ(scrape(Coding::kZstd).made_kept, 0u);
  const auto held = cache.counts();
  EXPECT_EQ(held.coded, held.segments);
}

// A plan whose kept segments are all compressed lets go of its gather and writes the same body;
// one with segments still to compress keeps it.
TEST(CodedReply, PlansOfCompressedSegmentsLetGoOfTheGather) {
  Clients clients(9);
  prom::KeptSamples kept(ClientDesc());
  prom::Registry registry;
  ASSERT_TRUE(
      registry.Register(std::make_shared<FuncCollector>([&](prom::MetricSink& sink) { clients.Collect(sink, kept); })));
  for (int n = 0; n < 3000; ++n) clients.records.push_back({clients.RandomValues(), true});
  prom::SegmentCache cache;
  prom::CoderPool coders;
  for (const Coding coding : {Coding::kGzip, Coding::kZstd}) {
    clients.KeepAll();
    auto g = std::make_shared<const prom::Gathered>(registry.Gather());
    clients.Collected();
    const std::string text = Identity(*g, Format::kText);
    {
      prom::BodyPlan first = prom::PlanBody(g, Format::kText, coding, &cache, kSmallPieces, kSmallPieces);
      EXPECT_FALSE(prom::DetachGather(first, coders, 1000));
      EXPECT_TRUE(first.g);
      EXPECT_EQ(Decode(coding, Write(first, coders, 2).body), text);
    }
    prom::BodyPlan second = prom::PlanBody(g, Format::kText, coding, &cache, kSmallPieces, kSmallPieces);
    // The families collected afresh make pieces of the reply's own: more than allowed, it keeps the gather.
    EXPECT_FALSE(prom::DetachGather(second, coders, 0));
    EXPECT_TRUE(second.g);
    EXPECT_TRUE(prom::DetachGather(second, coders, 1000));
    EXPECT_FALSE(second.g);
    const std::weak_ptr<const prom::Gathered> gone = g;
    g.reset();
    EXPECT_TRUE(gone.expired()) << "nothing but the test held the gather";
    EXPECT_EQ(Decode(coding, Write(second, coders, 2).body), text);
  }
}

// Replies of one gather written at once share the segments: each is coded once between them.
TEST(CodedReply, ConcurrentRepliesShareTheirSegments) {
  Clients clients(5);
  prom::KeptSamples kept(ClientDesc());
  prom::Registry registry;
  ASSERT_TRUE(
      registry.Register(std::make_shared<FuncCollector>([&](prom::MetricSink& sink) { clients.Collect(sink, kept); })));
  for (int n = 0; n < 4000; ++n) clients.records.push_back({clients.RandomValues(), true});
  auto g = std::make_shared<const prom::Gathered>(registry.Gather());
  const std::string text = Identity(*g, Format::kText);
  prom::SegmentCache cache;
  prom::CoderPool coders;
  for (const Coding coding : {Coding::kGzip, Coding::kZstd}) {
    std::vector<prom::BodyPlan> plans;
    for (int i = 0; i < 4; ++i)
      plans.push_back(prom::PlanBody(g, Format::kText, coding, &cache, kSmallPieces, kSmallPieces));
    std::vector<Written> written(plans.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < plans.size(); ++i) {
      threads.emplace_back([&, i] { written[i] = Write(plans[i], coders, 2); });
    }
    for (auto& t : threads) t.join();
    std::size_t made_kept = 0;
    for (const Written& w : written) {
      EXPECT_EQ(Decode(coding, w.body), text);
      made_kept += w.stats.made_kept;
    }
    EXPECT_EQ(made_kept, static_cast<std::size_t>(std::count_if(plans[0].pieces.begin(), plans[0].pieces.end(),
                                                                [](const prom::Piece& p) { return p.cached; })));
  }
}

// A sink that refuses a piece gets no more, and the threads stop.
TEST(CodedReply, StopsAtTheFirstRefusedPiece) {
  Clients clients(3);
  prom::KeptSamples kept(ClientDesc());
  prom::Registry registry;
  ASSERT_TRUE(
      registry.Register(std::make_shared<FuncCollector>([&](prom::MetricSink& sink) { clients.Collect(sink, kept); })));
  for (int n = 0; n < 3000; ++n) clients.records.push_back({clients.RandomValues(), true});
  auto g = std::make_shared<const prom::Gathered>(registry.Gather());
  prom::SegmentCache cache;
  prom::CoderPool coders;
  for (const Coding coding : {Coding::kIdentity, Coding::kGzip, Coding::kZstd}) {
    const auto plan = prom::PlanBody(g, Format::kText, coding, &cache, kSmallPieces, kSmallPieces);
    int calls = 0;
    prom::WriteBody(
        plan, coders, 4, [&](std::string_view) { return ++calls < 3; }, 1024);
    EXPECT_EQ(calls, 3);
  }
}

}  // namespace
