/*
 * Tests Encode in all four output formats against one gathered registry. A function collector
 * emits labelled gauges whose hostnames need escaping or hold an invalid UTF-8 byte, a label-less
 * file time, and untyped odd values (negative zero, infinity, NaN, 1e-05); a counter stands beside
 * it. SetUp gathers once per test, and Encoded both encodes and checks that EstimateSize is not
 * below the real output size. The text format is compared byte for byte. The protobuf forms are
 * parsed back and compared with ToProto's messages. promtool, where installed, must parse the text
 * format.
 */
#include "prom/encode.hpp"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "prom/metric.hpp"
#include "prom/proto_convert.hpp"
#include "prom/registry.hpp"

#include "func_collector.hpp"

namespace {

using prom::ValueType;
namespace pb = io::prometheus::client;

// A small registry that exercises escaping, label-less samples, every type and odd values.
class EncodeTest : public ::testing::Test {
 protected:
  // Client samples are emitted out of label order; the text output lists them by hostname, with
  // the empty one first.
  void SetUp() override {
    const auto client = prom::NewDesc("dhcpd_leases_active_client", "Active \\ leases\nper client", {"hostname", "ip"});
    const auto filetime = prom::NewDesc("dhcpd_leases_stats_filetime", "File time", {});
    const auto untyped = prom::NewDesc("odd_values", "", {"v"});
    ASSERT_TRUE(registry_.Register(std::make_shared<FuncCollector>([=](prom::MetricSink& sink) {
      sink.Emit(*client, ValueType::kGauge, 1, {"quote\"back\\slash\nline", "10.0.0.2"});
      sink.Emit(*client, ValueType::kGauge, 1, {"", "10.0.0.1"});
      // The trailing 0xFF byte is not valid UTF-8. Every format shows it as the replacement
      // character U+FFFD, bytes EF BF BD.
      sink.Emit(*client, ValueType::kGauge, 1, {"caf\xC3\xA9\xFF", "10.0.0.3"});
      sink.Emit(*filetime, ValueType::kGauge, 1717243200);
      // Negative zero prints as 0 in the text format but keeps its sign, -0, in the compact form.
      sink.Emit(*untyped, ValueType::kUntyped, -0.0, {"neg-zero"});
      sink.Emit(*untyped, ValueType::kUntyped, std::numeric_limits<double>::infinity(), {"inf"});
      sink.Emit(*untyped, ValueType::kUntyped, std::nan(""), {"nan"});
      sink.Emit(*untyped, ValueType::kUntyped, 1e-05, {"small"});
    })));
    auto counter = prom::NewCounter({.name = "requests_total", .help = "Requests."});
    counter->Add(3);
    ASSERT_TRUE(registry_.Register(counter));
    // Families come out sorted by name: the client gauge, the file time, odd_values, then
    // requests_total.
    gathered_ = registry_.Gather();
    ASSERT_FALSE(gathered_.error) << gathered_.error->text();
  }

  std::string Encoded(prom::Format f) {
    prom::Output out;
    prom::Encode(f, gathered_, out);
    // Fails the test whenever EstimateSize falls short of the bytes actually written.
    EXPECT_LE(out.buf.size(), prom::EstimateSize(f, gathered_)) << "estimate too small";
    return out.buf;
  }

  prom::Registry registry_;
  prom::Gathered gathered_;
};

TEST_F(EncodeTest, TextFormat) {
  // HELP text escapes backslash and newline; label values escape double quotes as well. The file
  // time prints as 1.7172432e+09. An empty help still yields "# HELP odd_values " with its
  // trailing space.
  EXPECT_EQ(Encoded(prom::Format::kText),
            "# HELP dhcpd_leases_active_client Active \\\\ leases\\nper client\n"
            "# TYPE dhcpd_leases_active_client gauge\n"
            "dhcpd_leases_active_client{hostname=\"\",ip=\"10.0.0.1\"} 1\n"
            "dhcpd_leases_active_client{hostname=\"caf\xC3\xA9\xEF\xBF\xBD\",ip=\"10.0.0.3\"} 1\n"
            "dhcpd_leases_active_client{hostname=\"quote\\\"back\\\\slash\\nline\",ip=\"10.0.0.2\"} 1\n"
            "# HELP dhcpd_leases_stats_filetime File time\n"
            "# TYPE dhcpd_leases_stats_filetime gauge\n"
            "dhcpd_leases_stats_filetime 1.7172432e+09\n"
            "# HELP odd_values \n"
            "# TYPE odd_values untyped\n"
            "odd_values{v=\"inf\"} +Inf\n"
            "odd_values{v=\"nan\"} NaN\n"
            "odd_values{v=\"neg-zero\"} 0\n"
            "odd_values{v=\"small\"} 1e-05\n"
            "# HELP requests_total Requests.\n"
            "# TYPE requests_total counter\n"
            "requests_total 3\n");
}

TEST_F(EncodeTest, CompactTextFormat) {
  const std::string text = Encoded(prom::Format::kProtoCompact);
  const std::string first_line = text.substr(0, text.find('\n') + 1);
  // The compact form puts one family per line. Non-ASCII bytes in strings are written as octal
  // escapes, so the replacement character appears as \357\277\275.
  EXPECT_EQ(first_line,
            "name:\"dhcpd_leases_active_client\" help:\"Active \\\\ leases\\nper client\" type:GAUGE "
            "metric:<label:<name:\"hostname\" value:\"\" > label:<name:\"ip\" value:\"10.0.0.1\" > gauge:<value:1 > > "
            "metric:<label:<name:\"hostname\" value:\"caf\\303\\251\\357\\277\\275\" > label:<name:\"ip\" "
            "value:\"10.0.0.3\" > gauge:<value:1 > > "
            "metric:<label:<name:\"hostname\" value:\"quote\\\"back\\\\slash\\nline\" > label:<name:\"ip\" "
            "value:\"10.0.0.2\" > gauge:<value:1 > > \n");
  EXPECT_NE(text.find("metric:<label:<name:\"v\" value:\"inf\" > untyped:<value:inf > > "), std::string::npos);
  EXPECT_NE(text.find("untyped:<value:-0 >"), std::string::npos);
}

TEST_F(EncodeTest, MultiLineTextFormat) {
  const std::string text = Encoded(prom::Format::kProtoText);
  // The multi-line form ends each family with a blank line. requests_total is the last family, so
  // the substring runs to the end.
  EXPECT_EQ(text.substr(text.find("name: \"requests_total\"")),
            "name: \"requests_total\"\n"
            "help: \"Requests.\"\n"
            "type: COUNTER\n"
            "metric: <\n"
            "  counter: <\n"
            "    value: 3\n"
            "  >\n"
            ">\n"
            "\n");
}

// Both text forms read back with the generated classes' own text parser, and every form equals
// the families converted message by message.
TEST_F(EncodeTest, ProtocolBuffersFormsRoundTrip) {
  std::vector<pb::MetricFamily> expected;
  for (const auto& f : gathered_.families) expected.push_back(prom::ToProto(gathered_, f));

  const std::string delimited = Encoded(prom::Format::kProtoDelimited);
  // The delimited form prefixes each message with its varint32 length. PushLimit keeps the parser
  // within one message, and the loop ends when no further length can be read.
  google::protobuf::io::ArrayInputStream raw(delimited.data(), static_cast<int>(delimited.size()));
  google::protobuf::io::CodedInputStream in(&raw);
  std::vector<pb::MetricFamily> parsed;
  for (std::uint32_t size = 0; in.ReadVarint32(&size);) {
    const auto limit = in.PushLimit(static_cast<int>(size));
    ASSERT_TRUE(parsed.emplace_back().ParseFromCodedStream(&in));
    ASSERT_TRUE(in.ConsumedEntireMessage());
    in.PopLimit(limit);
  }

  std::vector<pb::MetricFamily> from_compact;
  std::istringstream lines(Encoded(prom::Format::kProtoCompact));
  // Each compact line must parse on its own as one whole MetricFamily.
  for (std::string line; std::getline(lines, line);) {
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(line, &from_compact.emplace_back())) << line;
  }

  std::vector<pb::MetricFamily> from_text;
  const std::string text = Encoded(prom::Format::kProtoText);
  // Families are split at blank lines. If the text does not end with one, find returns npos and
  // the test fails.
  for (std::size_t start = 0; start < text.size();) {
    const auto end = text.find("\n\n", start);
    ASSERT_NE(end, std::string::npos);
    ASSERT_TRUE(
        google::protobuf::TextFormat::ParseFromString(text.substr(start, end - start), &from_text.emplace_back()));
    start = end + 2;
  }

  // All three parsed sets must match ToProto's messages in count and order.
  for (const auto* got : {&parsed, &from_compact, &from_text}) {
    ASSERT_EQ(got->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // Byte equality of the serialised messages: exact for every value, NaN included.
      EXPECT_EQ(expected[i].SerializeAsString(), (*got)[i].SerializeAsString()) << expected[i].DebugString() << "\nvs\n"
                                                                                << (*got)[i].DebugString();
    }
  }
  // Family 0 is the client gauge and metric 1 its "caf" sample; ToProto gives the same replacement
  // character as the encoders.
  EXPECT_EQ(expected[0].metric(1).label(0).value(), "caf\xC3\xA9\xEF\xBF\xBD");
}

// promtool, the Prometheus project's own checker, must parse the text format. Its linter
// remarks on names are accepted here (this program's names are fixed: the active-client gauge
// and the file time carry no unit suffix); any parse error fails.
TEST_F(EncodeTest, PromtoolParsesTheTextFormat) {
  // command -v exits non-zero when promtool is not on the PATH, so the test is skipped rather than
  // failed.
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "promtool not installed";
  const std::string text = Encoded(prom::Format::kText);
  const std::string path = ::testing::TempDir() + "prom_encode_test.txt";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  // stderr is merged into the captured report, so remarks printed there are checked too.
  const std::string cmd = "promtool check metrics < " + path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string report;
  char buf[512];
  while (const std::size_t n = std::fread(buf, 1, sizeof buf, p)) report.append(buf, n);
  // pclose returns a wait status, read below with WIFEXITED and WEXITSTATUS.
  const int status = pclose(p);
  std::remove(path.c_str());
  // Any occurrence of "error" in the report fails the test, whatever the exit status.
  EXPECT_EQ(report.find("error"), std::string::npos) << report;
  // Exit 3 means lint remarks only; 1 would be a parse failure.
  EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3)) << report;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    // Only these three remark kinds pass; any other non-empty line of the report fails the test.
    const bool accepted = line.find("no help text") != std::string::npos ||
                          line.find("counter metrics should have \"_total\"") != std::string::npos ||
                          line.find("non-histogram and non-summary metrics should not have") != std::string::npos;
    EXPECT_TRUE(accepted) << "unexpected promtool remark: " << line;
  }
}

}  // namespace
