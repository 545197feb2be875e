/*
 * Tests for prom::ScrapeHandler, which gathers a source registry and answers a scrape with an
 * encoding chosen from the Accept header and the accepted content codings. Replies must match
 * prom::Encode of the same gather byte for byte, whether compressed with gzip or zstd, or streamed
 * in pieces. Each scrape is bracketed by Begin and Finish, or by the InFlight object's
 * destruction; this drives the handler's own in-flight gauge and per-status counter, which are
 * registered in the second registry. The same InFlight places enforce the concurrency limit, and
 * Reserve shares those places without counting a scrape.
 */
#include "prom/scrape_handler.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "prom/encode.hpp"
#include "prom/negotiate.hpp"

#include "decode.hpp"
#include "func_collector.hpp"

namespace {

using prom::ValueType;

// An empty list of accepted codings: the reply is sent uncompressed.
const std::vector<std::string_view> kNone;

// Many samples, so the gzip path drains several chunks.
void ManyLeases(prom::MetricSink& sink) {
  static const auto kDesc = prom::NewDesc("lease", "One per lease.", {"hostname", "ip"});
  for (int i = 0; i < 20000; ++i) {
    // 7919 shares no factor with 20000, so the hosts are all distinct, and they are emitted out of
    // order, which gives the sort real work.
    const std::string host = "host-" + std::to_string(i * 7919 % 20000);
    const std::string ip = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    sink.Emit(*kDesc, ValueType::kGauge, 1, {host, ip});
  }
}

TEST(ScrapeHandler, EveryFormatAndCodingOfOneGather) {
  prom::Registry source, own;
  ASSERT_TRUE(source.Register(std::make_shared<FuncCollector>(ManyLeases)));
  auto h = prom::ScrapeHandler::New(source, own);
  ASSERT_TRUE(h) << h.error().text();
  const auto g = source.Gather();

  // Only the encoding parameter differs between the three protobuf formats; an empty Accept falls
  // back to text.
  const std::string pb = "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=";
  for (const auto& [accept, format] :
       std::vector<std::pair<std::string, prom::Format>>{{"", prom::Format::kText},
                                                         {pb + "delimited", prom::Format::kProtoDelimited},
                                                         {pb + "text", prom::Format::kProtoText},
                                                         {pb + "compact-text", prom::Format::kProtoCompact}}) {
    prom::Output expected;
    // The reference body is encoded from a separate gather of the same registry; this can match
    // only because ManyLeases emits the same samples each time.
    prom::Encode(format, g, expected);
    // Every successful reply adds the escaping parameter to the format's media type.
    const auto type = std::string(prom::MediaType(format)) + "; escaping=underscores";

    const auto plain = (*h)->Serve(accept, kNone);
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.content_type, type);
    EXPECT_EQ(plain.content_encoding, "");
    EXPECT_FALSE(plain.nosniff);
    EXPECT_EQ(plain.body, expected.buf) << accept;

    const std::vector<std::string_view> gzip = {"gzip"};
    const auto zipped = (*h)->Serve(accept, gzip);
    EXPECT_EQ(zipped.status, 200);
    EXPECT_EQ(zipped.content_type, type);
    EXPECT_EQ(zipped.content_encoding, "gzip");
    // 20,000 similar lines compress well; a body under a quarter of the raw size shows that gzip
    // was really applied.
    EXPECT_LT(zipped.body.size(), expected.buf.size() / 4);
    EXPECT_EQ(Gunzip(zipped.body), expected.buf) << accept;

    const std::vector<std::string_view> zstd = {"zstd"};
    const auto zstded = (*h)->Serve(accept, zstd);
    EXPECT_EQ(zstded.status, 200);
    EXPECT_EQ(zstded.content_type, type);
    EXPECT_EQ(zstded.content_encoding, "zstd");
    EXPECT_LT(zstded.body.size(), zipped.body.size());
    EXPECT_EQ(Unzstd(zstded.body), expected.buf) << accept;

    // q=0 refuses gzip, and nothing else is offered, so the reply falls back to identity with the
    // same body.
    const std::vector<std::string_view> refused = {"gzip;q=0"};
    const auto unacceptable = (*h)->Serve(accept, refused);
    EXPECT_EQ(unacceptable.content_encoding, "");
    EXPECT_EQ(unacceptable.body, expected.buf);
  }
  // The compressors are kept for the next replies: at most one per thread a reply is written with.
  EXPECT_GE((*h)->coder_pool().idle(prom::Coding::kGzip), 1u);
  EXPECT_LE((*h)->coder_pool().idle(prom::Coding::kGzip), prom::ScrapeThreads());
}

// A streamed body is the whole body in pieces of about kStreamChunk bytes, compressed as one gzip
// stream; a sink that refuses a piece gets no more.
TEST(ScrapeHandler, StreamedBodiesComeInPieces) {
  prom::Registry source, own;
  ASSERT_TRUE(source.Register(std::make_shared<FuncCollector>(ManyLeases)));
  auto h = prom::ScrapeHandler::New(source, own);
  ASSERT_TRUE(h);
  const std::vector<std::string_view> gzip = {"gzip"};
  for (const bool zipped : {false, true}) {
    SCOPED_TRACE(zipped ? "gzip" : "identity");
    // The same two request shapes serve both the whole and the streamed reply, so the two can be
    // compared.
    const std::span<const std::string_view> coding = zipped ? std::span(gzip) : std::span(kNone);
    const auto whole = (*h)->Serve("", coding);
    auto streamed = (*h)->ServeStreamed("", coding);
    // A streamed reply leaves body empty; its content arrives only when stream is called with a
    // sink.
    EXPECT_TRUE(streamed.body.empty());
    ASSERT_TRUE(streamed.stream);
    EXPECT_EQ(streamed.content_encoding, whole.content_encoding);
    EXPECT_EQ(streamed.content_type, whole.content_type);
    std::vector<std::string> pieces;
    streamed.stream([&](std::string_view piece) {
      pieces.emplace_back(piece);
      return true;
    });
    std::string joined;
    for (const auto& p : pieces) {
      EXPECT_FALSE(p.empty());
      // Pieces may run over kStreamChunk, but by no more than 64 KiB.
      EXPECT_LE(p.size(), prom::kStreamChunk + 64 * 1024) << "a piece far over the chunk size";
      joined += p;
    }
    // Joined in order, the pieces equal the whole reply, so compression runs over the stream as
    // one gzip stream, not piece by piece.
    EXPECT_EQ(joined, whole.body);
    if (!zipped) {
      // 20,000 samples make more than a megabyte of text.
      EXPECT_GT(pieces.size(), 4u);
    }

    int calls = 0;
    (*h)->ServeStreamed("", coding).stream([&](std::string_view) { return ++calls < 2; });
    // With a single piece the stream ends after one call, hence the min.
    EXPECT_EQ(calls, std::min<int>(2, static_cast<int>(pieces.size())));
  }

  // A small body is one piece.
  prom::Registry small;
  // An empty registry as both source and own: the body holds just the handler's own metrics, which
  // fit in one piece.
  auto little = prom::ScrapeHandler::New(small, small);
  ASSERT_TRUE(little);
  int pieces = 0;
  (*little)->ServeStreamed("", kNone).stream([&](std::string_view) { return ++pieces > 0; });
  EXPECT_EQ(pieces, 1);
}

// The handler's own metrics, counted as a scrape's reply shows them: in flight during it, counted
// only once it is finished.
TEST(ScrapeHandler, OwnMetricsAndFailedGathers) {
  prom::Registry r;
  std::atomic<bool> repeat{false};
  ASSERT_TRUE(r.Register(std::make_shared<FuncCollector>([&](prom::MetricSink& sink) {
    static const auto kDesc = prom::NewDesc("dhcpd_leases_active_client", "h", {"hostname", "ip", "mac"});
    sink.Emit(*kDesc, ValueType::kGauge, 1, {"h", "10.0.0.5", "m"});
    if (repeat) sink.Emit(*kDesc, ValueType::kGauge, 1, {"h", "10.0.0.5", "m"});
  })));
  // The same registry is source and own, so each reply shows the handler's own metrics as they
  // stood during that scrape.
  auto h = prom::ScrapeHandler::New(r, r);
  ASSERT_TRUE(h);
  auto again = prom::ScrapeHandler::New(r, r);  // a second handler shares the registered metrics
  ASSERT_TRUE(again);
  // The two handlers share the same gauge and counter objects, so they count into the same
  // metrics.
  EXPECT_EQ((*again)->in_flight().get(), (*h)->in_flight().get());
  EXPECT_EQ((*again)->requests().get(), (*h)->requests().get());

  {
    auto flight = (*h)->Begin();
    const auto first = (*h)->Serve("", kNone);
    // The scrape shows itself in flight (1) and nothing counted yet. Codes 200, 500 and 503 appear
    // at 0 before any scrape finishes.
    EXPECT_THAT(first.body,
                ::testing::HasSubstr(
                    "# HELP promhttp_metric_handler_requests_in_flight Current number of scrapes being served.\n"
                    "# TYPE promhttp_metric_handler_requests_in_flight gauge\n"
                    "promhttp_metric_handler_requests_in_flight 1\n"
                    "# HELP promhttp_metric_handler_requests_total Total number of scrapes by HTTP status code.\n"
                    "# TYPE promhttp_metric_handler_requests_total counter\n"
                    "promhttp_metric_handler_requests_total{code=\"200\"} 0\n"
                    "promhttp_metric_handler_requests_total{code=\"500\"} 0\n"
                    "promhttp_metric_handler_requests_total{code=\"503\"} 0\n"));
    flight.Finish(first.status);
  }

  repeat = true;
  auto flight = (*h)->Begin();
  const std::vector<std::string_view> gzip = {"gzip"};
  // gzip is accepted, yet the 500 error reply is sent as plain uncompressed text.
  const auto failed = (*h)->Serve("", gzip);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.content_type, "text/plain; charset=utf-8");
  EXPECT_TRUE(failed.nosniff);
  EXPECT_EQ(failed.content_encoding, "");
  EXPECT_EQ(failed.body,
            "An error has occurred while serving metrics:\n\n"
            "collected metric \"dhcpd_leases_active_client\" { label:<name:\"hostname\" value:\"h\" > "
            "label:<name:\"ip\" value:\"10.0.0.5\" > label:<name:\"mac\" value:\"m\" > gauge:<value:1 > } was "
            "collected before with the same name and label values\n");
  // SetStatus records the code without finishing; the destruction of the moved-to object then
  // counts it as 500, and the moved-from flight counts nothing.
  flight.SetStatus(failed.status);
  { auto moved = std::move(flight); }  // finishing by destruction counts the status last given

  repeat = false;
  auto last = (*h)->Begin();
  const auto next = (*h)->Serve("", kNone);
  // The earlier 200 and 500 are counted once each, while this scrape, still unfinished, is not
  // counted yet.
  EXPECT_THAT(next.body, ::testing::HasSubstr("promhttp_metric_handler_requests_total{code=\"200\"} 1\n"
                                              "promhttp_metric_handler_requests_total{code=\"500\"} 1\n"));
  // Only the first Finish counts, so 204 is recorded and the 200 after it is ignored.
  last.Finish(204);
  last.Finish(200);  // a second finish does not count
  EXPECT_EQ((*h)->in_flight()->Value(), 0);
  const auto after = (*h)->Serve("", kNone);
  EXPECT_THAT(after.body, ::testing::HasSubstr("promhttp_metric_handler_requests_total{code=\"200\"} 1\n"
                                               "promhttp_metric_handler_requests_total{code=\"204\"} 1\n"));
}

// A place is held from Begin to Finish; without one the reply is the 503 and it counts as such.
TEST(ScrapeHandler, LimitOfConcurrentScrapes) {
  prom::Registry r;
  auto h = prom::ScrapeHandler::New(r, r, 2);
  ASSERT_TRUE(h);
  // Returns -1 when the child for the code cannot be obtained, so a failed lookup cannot pass for
  // a count.
  auto count = [&](const char* code) {
    auto child = (*h)->requests()->GetMetricWithLabelValues({code});
    return child ? (*child)->Value() : -1;
  };
  // Each call begins and finishes a scrape with 503, so each call adds one to the 503 count.
  const auto refused_now = [&] {
    auto f = (*h)->Begin();
    f.Finish(503);
    return !f.admitted();
  };
  auto first = (*h)->Begin();
  auto second = (*h)->Begin();
  EXPECT_TRUE(first.admitted());
  EXPECT_TRUE(second.admitted());
  {
    auto third = (*h)->Begin();
    EXPECT_FALSE(third.admitted());
    // Two admitted plus the refused third: the gauge counts the refused scrape until it finishes.
    EXPECT_EQ((*h)->in_flight()->Value(), 3);  // a refused scrape is in flight while refused
    const auto refused = (*h)->LimitReply();
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.content_type, "text/plain; charset=utf-8");
    EXPECT_TRUE(refused.nosniff);
    EXPECT_EQ(refused.content_encoding, "");
    // The body names the configured limit (2).
    EXPECT_EQ(refused.body, "Limit of concurrent requests reached (2), try again later.\n");
    third.Finish(refused.status);
  }
  EXPECT_EQ(count("503"), 1);
  // A refusal gives back no place it did not hold: still full.
  EXPECT_TRUE(refused_now());
  // A moved scrape keeps its place; finishing it frees the place once.
  { auto moved = std::move(first); }
  auto fourth = (*h)->Begin();
  EXPECT_TRUE(fourth.admitted());
  EXPECT_TRUE(refused_now());
  second.Finish(200);
  second.Finish(200);
  fourth.Finish(200);
  EXPECT_EQ(count("200"), 3);
  // One 503 from the third scrape plus one from each of the two refused_now calls.
  EXPECT_EQ(count("503"), 3);
  EXPECT_EQ((*h)->in_flight()->Value(), 0);

  // No limit: every scrape is admitted.
  prom::Registry other;
  auto unlimited = prom::ScrapeHandler::New(other, other);
  ASSERT_TRUE(unlimited);
  std::vector<prom::ScrapeHandler::InFlight> many;
  // Without a limit argument, 100 scrapes are all admitted at the same time.
  for (int i = 0; i < 100; ++i) many.push_back((*unlimited)->Begin());
  for (const auto& f : many) EXPECT_TRUE(f.admitted());
}

// Other work that gathers the same registry shares the places, without counting as a scrape.
TEST(ScrapeHandler, ReservedPlacesShareTheLimit) {
  prom::Registry r;
  auto h = prom::ScrapeHandler::New(r, r, 1);
  ASSERT_TRUE(h);
  {
    // With a limit of 1, a reserved place blocks both further reservations and scrapes.
    auto place = (*h)->Reserve();
    EXPECT_TRUE(place.admitted());
    EXPECT_FALSE((*h)->Reserve().admitted());
    auto scrape = (*h)->Begin();
    EXPECT_FALSE(scrape.admitted());
    scrape.Finish(503);
    // Moving the reservation carries the place over; it is freed only when the moved-to object is
    // destroyed at the end of the block.
    auto moved = std::move(place);
    EXPECT_TRUE(moved.admitted());
    EXPECT_FALSE((*h)->Reserve().admitted());
  }
  // Given back once, when the place that held it went.
  auto scrape = (*h)->Begin();
  EXPECT_TRUE(scrape.admitted());
  // A scrape holds the place just as a reservation does, so a reservation is now refused.
  EXPECT_FALSE((*h)->Reserve().admitted());
  scrape.Finish(200);
  EXPECT_TRUE((*h)->Reserve().admitted());
  EXPECT_EQ((*h)->in_flight()->Value(), 0);
  auto child = (*h)->requests()->GetMetricWithLabelValues({"200"});
  ASSERT_TRUE(child);
  // Only the one admitted scrape counted a 200; the refused scrape above counted a 503, and
  // reservations counted nothing.
  EXPECT_EQ((*child)->Value(), 1);  // the reserved places counted no scrape
}

TEST(ScrapeHandler, ConcurrentScrapes) {
  prom::Registry r;
  ASSERT_TRUE(r.Register(std::make_shared<FuncCollector>(ManyLeases)));
  auto h = prom::ScrapeHandler::New(r, r);
  ASSERT_TRUE(h);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        auto flight = (*h)->Begin();
        // The threads cycle through identity, gzip and zstd, so every coding is in use while the
        // others run.
        const std::vector<std::string_view> coding = {std::array{"identity", "gzip", "zstd"}[(t + i) % 3]};
        auto reply = (*h)->Serve("", coding);
        // An identity request is answered with no Content-Encoding at all.
        EXPECT_EQ(reply.content_encoding, coding[0] == "identity" ? "" : coding[0]);
        const std::string body = reply.content_encoding == "gzip"   ? Gunzip(reply.body)
                                 : reply.content_encoding == "zstd" ? Unzstd(reply.body)
                                                                    : reply.body;
        std::size_t leases = 0;
        // Each lease sample begins a line "lease{", so every complete body holds exactly 20,000 of
        // them.
        for (auto at = body.find("\nlease{"); at != std::string::npos; at = body.find("\nlease{", at + 1)) ++leases;
        if (reply.status != 200 || leases != 20000) ++bad;
        flight.Finish(reply.status);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, 0);
  auto child = (*h)->requests()->GetMetricWithLabelValues({"200"});
  ASSERT_TRUE(child);
  // 4 threads × 5 scrapes, all answered with 200.
  EXPECT_EQ((*child)->Value(), 20);
  EXPECT_EQ((*h)->in_flight()->Value(), 0);
  // No more compressors kept than were ever in use at once: four replies, each on its threads.
  EXPECT_GE((*h)->coder_pool().idle(prom::Coding::kGzip), 1u);
  // The bound allows one gzip coder per scrape thread for each of the four replies that can be
  // written at once.
  EXPECT_LE((*h)->coder_pool().idle(prom::Coding::kGzip), 4u * prom::ScrapeThreads());
}

}  // namespace
