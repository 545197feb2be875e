#include "prom/negotiate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using prom::Coding;
using prom::Format;

constexpr const char* kText = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char* kDelimited =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited";
constexpr const char* kProtoText =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=text";
constexpr const char* kCompact =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=compact-text";

TEST(NegotiateFormat, AcceptHeaderTable) {
  struct Case {
    std::string accept;
    Format format;
    std::string content_type;
  };
  const std::string pb = "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=";
  const std::string u = "; escaping=underscores";
  const std::vector<Case> cases = {
      {"", Format::kText, kText + u},
      {(pb + "delimited"), Format::kProtoDelimited, kDelimited + u},
      {(pb + "text"), Format::kProtoText, kProtoText + u},
      {(pb + "compact-text"), Format::kProtoCompact, kCompact + u},
      // OpenMetrics is never offered: a server asking only for it gets text.
      {"application/openmetrics-text;version=1.0.0", Format::kText, kText + u},
      {"application/openmetrics-text;version=1.0.0;q=0.5,application/openmetrics-text;version=0.0.1;q=0.4,"
       "text/plain;version=0.0.4;q=0.3,*/*;q=0.2",
       Format::kText, kText + u},
      // Weights order the entries, whatever their place in the header.
      {("text/plain;version=0.0.4;q=0.3, " + pb + "delimited;q=0.7"), Format::kProtoDelimited, kDelimited + u},
      {("text/plain;q=0, " + pb + "delimited;q=0.1"), Format::kProtoDelimited, kDelimited + u},
      // Equal weights keep header order.
      {(pb + "compact-text, " + pb + "text"), Format::kProtoCompact, kCompact + u},
      // An unreadable weight counts as 0.
      {("text/plain;q=abc, " + pb + "delimited;q=0.5"), Format::kProtoDelimited, kDelimited + u},
      {("text/plain;q= 1, " + pb + "delimited;q=0.5"), Format::kProtoDelimited, kDelimited + u},
      // Wildcards and unknown types never decide; the text format is the fallback.
      {"*/*", Format::kText, kText + u},
      {"*", Format::kText, kText + u},
      {("*/*, " + pb + "delimited"), Format::kProtoDelimited, kDelimited + u},
      {"text/html, application/json", Format::kText, kText + u},
      {"text/plain;version=1.0.0", Format::kText, kText + u},
      {(pb.substr(0, pb.find(";proto")) + ";encoding=delimited"), Format::kText, kText + u},
      {("a/b/c, " + pb + "text"), Format::kProtoText, kProtoText + u},
      // The escaping parameter: taken from every entry looked at up to the deciding one.
      {"text/plain;escaping=allow-utf-8", Format::kText, kText + std::string("; escaping=allow-utf-8")},
      {"*/*;escaping=allow-utf-8, text/plain", Format::kText, kText + std::string("; escaping=allow-utf-8")},
      {"application/json;escaping=dots;q=0.9, text/plain;q=0.5", Format::kText, kText + std::string("; escaping=dots")},
      {(pb + "delimited;escaping=values"), Format::kProtoDelimited, kDelimited + std::string("; escaping=values")},
      {"text/plain;escaping=bogus", Format::kText, kText + u},
      {"text/plain, */*;escaping=dots", Format::kText, kText + u},
      {"text/plain ; version = 0.0.4 ; escaping = dots", Format::kText, kText + std::string("; escaping=dots")},
  };
  for (const auto& c : cases) {
    const auto n = prom::NegotiateFormat(c.accept);
    EXPECT_EQ(n.format, c.format) << c.accept;
    EXPECT_EQ(n.content_type, c.content_type) << c.accept;
  }
}

TEST(NegotiateCoding, AcceptEncodingTable) {
  struct Case {
    std::vector<std::string_view> lines;
    Coding coding;
  };
  const std::vector<Case> cases = {
      {{}, Coding::kIdentity},
      {{"gzip"}, Coding::kGzip},
      {{"gzip, identity"}, Coding::kIdentity},  // an earlier offer wins a tie
      {{"gzip, *"}, Coding::kIdentity},
      {{"identity;q=0.5, gzip"}, Coding::kGzip},
      {{"gzip;q=0"}, Coding::kNone},
      {{"*;q=0"}, Coding::kNone},
      {{"gzip, deflate, br"}, Coding::kGzip},
      {{"deflate"}, Coding::kIdentity},
      {{"GZIP"}, Coding::kIdentity},  // codings compare exactly
      {{"gzip;q=0.8, identity;q=0.7"}, Coding::kGzip},
      {{"gzip ; q=0.3 , identity ; q=0.2"}, Coding::kGzip},
      {{"identity;q=0.1", "gzip;q=0.2"}, Coding::kGzip},  // every header line counts
      {{"identity;q=0.3", "gzip;q=0.2"}, Coding::kIdentity},
      // Another parameter or a malformed weight ends the line; entries before it count.
      {{"gzip;level=9, identity"}, Coding::kIdentity},
      {{"identity;q=0.1, gzip;level=9"}, Coding::kIdentity},
      {{"gzip;q=2"}, Coding::kIdentity},
      {{"gzip;q=0.5x, identity"}, Coding::kGzip},
      {{"identity;q=0.1, gzip;q=", "gzip;q=0.2"}, Coding::kGzip},
      // zstd is offered third: it wins only alone or by a higher weight, so every reply chosen
      // before it was offered stays as it was.
      {{"zstd"}, Coding::kZstd},
      {{"gzip, zstd"}, Coding::kGzip},
      {{"zstd, gzip"}, Coding::kGzip},
      {{"zstd;q=1, gzip;q=0.9"}, Coding::kZstd},
      {{"gzip;q=0.5", "zstd;q=0.6"}, Coding::kZstd},
      {{"zstd, identity"}, Coding::kIdentity},
      {{"zstd, *"}, Coding::kIdentity},
      {{"*;q=0.5, zstd"}, Coding::kZstd},
      {{"zstd;q=0"}, Coding::kNone},
      {{"zstd;q=0, gzip;q=0"}, Coding::kNone},
      {{"ZSTD"}, Coding::kIdentity},
      {{"zstd;level=3, gzip"}, Coding::kIdentity},
      // A client that weighs every coding it knows.
      {{"zstd;q=1.0, gzip;q=0.8, identity;q=0.1"}, Coding::kZstd},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto l : c.lines) shown += std::string(l) + " | ";
    EXPECT_EQ(prom::NegotiateCoding(c.lines), c.coding) << shown;
  }
}

}  // namespace
