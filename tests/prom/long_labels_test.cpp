// Label values as long as the readers accept, shared by many samples up to their last bytes: a
// scrape runs on a connection thread's 256 KiB stack (here also under the sanitizers, whose own
// builds of the server keep the default stack), so nothing on its way may use stack that grows
// with the labels. Every format and coding must carry them whole and in order.
#include <pthread.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "prom/encode.hpp"
#include "prom/kept_samples.hpp"
#include "prom/metrics.pb.h"
#include "prom/scrape_handler.hpp"

#include "func_collector.hpp"

namespace {

using Row = std::array<std::string, 3>;

// Runs body on a thread with a connection thread's stack.
void OnConnectionStack(const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, std::size_t{256} << 10), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

std::string Gunzip(const std::string& in) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  std::vector<char> buf(1 << 16);
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf.data());
    z.avail_out = static_cast<uInt>(buf.size());
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf.data(), buf.size() - z.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&z);
  return out;
}

// The label rows of the delimited reply's only family, read back with the generated classes.
std::vector<Row> ReadDelimited(const std::string& body) {
  google::protobuf::io::ArrayInputStream raw(body.data(), static_cast<int>(body.size()));
  google::protobuf::io::CodedInputStream stream(&raw);
  stream.SetTotalBytesLimit(1 << 30);
  std::vector<Row> rows;
  for (std::uint32_t len = 0; stream.ReadVarint32(&len);) {
    const auto limit = stream.PushLimit(static_cast<int>(len));
    io::prometheus::client::MetricFamily mf;
    EXPECT_TRUE(mf.ParseFromCodedStream(&stream));
    stream.PopLimit(limit);
    for (const auto& m : mf.metric()) {
      Row row;
      for (int i = 0; i < m.label_size() && i < 3; ++i) row[static_cast<std::size_t>(i)] = m.label(i).value();
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

struct Case {
  const char* name;
  std::vector<Row> rows;  // collected in this order, repeats included
};

// 64 KiB host names shared by many clients (one line of a lease file holds up to 65,535 bytes),
// and 1 MiB pool names that differ only in their last bytes, each in two states.
std::vector<Case> Cases() {
  const std::string host(65000, 'h');
  Case clients{"64 KiB host names", {}};
  for (int i = 0; i < 200; ++i) {
    const std::string ip = "10.0." + std::to_string(i / 100) + "." + std::to_string(i % 100);
    clients.rows.push_back({host, ip, "00:00:00:00:00:" + std::to_string(i % 10)});
    if (i % 7 == 0) clients.rows.push_back({host, ip, "00:00:00:00:00:" + std::to_string(i % 10)});  // a renewal
    if (i % 13 == 0) clients.rows.push_back({host + "x", ip, ""});
  }
  const std::string pool(std::size_t{1} << 20, 'p');
  Case pools{"1 MiB pool names", {}};
  for (const char* end : {"/pool2", "/pool1", "", "/pool1"}) {
    for (const char* state : {"active", "free"}) {
      pools.rows.push_back({pool + end, pool, state});
    }
  }
  return {clients, pools};
}

TEST(LongLabels, EveryFormatAndCodingOnAConnectionStack) {
  for (const Case& c : Cases()) {
    const auto desc = prom::NewDesc("long_labels", "Long labels.", {"a", "b", "c"}, {}, prom::Repeats::kPublishOnce);
    prom::Registry source, own;
    ASSERT_TRUE(
        source.Register(std::make_shared<FuncCollector>(std::vector<prom::DescPtr>{desc}, [&](prom::MetricSink& sink) {
          for (const Row& r : c.rows) sink.Emit(*desc, prom::ValueType::kGauge, 1, {r[0], r[1], r[2]});
        })));
    auto handler = prom::ScrapeHandler::New(source, own);
    ASSERT_TRUE(handler) << handler.error().text();
    const std::set<Row> distinct(c.rows.begin(), c.rows.end());
    const std::vector<Row> want(distinct.begin(), distinct.end());

    const std::string pb = "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=";
    std::map<std::string, std::string> bodies;
    for (const std::string& accept : {std::string(), pb + "delimited", pb + "text", pb + "compact-text"}) {
      for (const bool gzip : {false, true}) {
        std::string body;
        OnConnectionStack([&] {
          const std::vector<std::string_view> coding = {gzip ? "gzip" : "identity"};
          prom::ScrapeReply reply = (*handler)->ServeStreamed(accept, coding);
          ASSERT_EQ(reply.status, 200);
          ASSERT_TRUE(reply.stream);
          reply.stream([&](std::string_view piece) {
            body.append(piece);
            return true;
          });
        });
        bodies[accept + (gzip ? "+gzip" : "")] = gzip ? Gunzip(body) : body;
      }
      EXPECT_EQ(bodies[accept + "+gzip"], bodies[accept]) << c.name << " " << accept;
    }

    EXPECT_EQ(ReadDelimited(bodies[pb + "delimited"]), want) << c.name;
    // The text forms carry the same samples in the same order: one line (or one metric) each.
    const prom::Gathered g = source.Gather();
    for (const auto& [accept, format] :
         std::vector<std::pair<std::string, prom::Format>>{{"", prom::Format::kText},
                                                           {pb + "text", prom::Format::kProtoText},
                                                           {pb + "compact-text", prom::Format::kProtoCompact}}) {
      prom::Output expected;
      prom::Encode(format, g, expected);
      EXPECT_EQ(bodies[accept], expected.buf) << c.name << " " << accept;
    }
    const std::string& text = bodies[""];
    std::size_t at = text.find("\nlong_labels{");
    for (const Row& r : want) {
      ASSERT_NE(at, std::string::npos) << c.name;
      const std::string line = "\nlong_labels{a=\"" + r[0] + "\",b=\"" + r[1] + "\",c=\"" + r[2] + "\"} 1";
      ASSERT_EQ(text.compare(at, line.size(), line), 0) << c.name;
      at = text.find("\nlong_labels{", at + line.size());
    }
    EXPECT_EQ(at, std::string::npos) << c.name;
  }
}

// The per-client family keeps its samples sorted between gathers and sorts in only the new ones.
TEST(LongLabels, KeptSamplesSortInLongLabels) {
  const auto desc = prom::NewDesc("kept", "Kept.", {"a", "b", "c"}, {}, prom::Repeats::kPublishOnce);
  for (const Case& c : Cases()) {
    prom::KeptSamples kept(desc);
    // Half the rows in one gather, all of them in the next, so the second merges into the first.
    for (const std::size_t items : {c.rows.size() / 2, c.rows.size()}) {
      prom::SortedSamples sorted;
      OnConnectionStack([&] {
        kept.Begin(items, items == c.rows.size() ? c.rows.size() / 2 : 0);
        for (std::size_t i = 0; i < items; ++i) {
          kept.Take(static_cast<std::uint32_t>(i), [&] {
            return std::array<std::string_view, 3>{c.rows[i][0], c.rows[i][1], c.rows[i][2]};
          });
        }
        sorted = kept.Finish(1);
      });
      const std::set<Row> distinct(c.rows.begin(), c.rows.begin() + static_cast<std::ptrdiff_t>(items));
      std::vector<Row> got;
      for (const prom::Sample& s : sorted.samples) {
        prom::LabelCursor labels(sorted.arena->At(s.block, s.offset));
        Row r;
        for (std::string& v : r) v = std::string(labels.Next());
        got.push_back(std::move(r));
      }
      EXPECT_EQ(got, std::vector<Row>(distinct.begin(), distinct.end())) << c.name << " " << items;
    }
  }
}

}  // namespace
