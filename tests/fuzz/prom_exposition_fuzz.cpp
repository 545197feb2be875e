// Scrape headers and label values from the input: negotiation must not fail, every format must be
// written, and the delimited form must read back with the generated classes, one message per
// family, label values valid UTF-8 whatever bytes came in.
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "prom/encode.hpp"
#include "prom/metrics.pb.h"
#include "prom/negotiate.hpp"
#include "prom/registry.hpp"

namespace {

// Collector with one description labelled "a" and "b"; it emits one gauge per pair of values,
// whose value is the index of the pair's first value.
class Lines final : public prom::Collector {
 public:
  explicit Lines(std::vector<std::string_view> values) : values_(std::move(values)) {}
  void Describe(prom::DescSink& sink) const override { sink.Describe(desc_); }
  void Collect(prom::MetricSink& sink) override {
    // The i + 1 bound drops an unpaired last value: five values give samples at i = 0 and i = 2,
    // and the fifth is never used.
    for (std::size_t i = 0; i + 1 < values_.size(); i += 2) {
      sink.Emit(*desc_, prom::ValueType::kGauge, static_cast<double>(i), {values_[i], values_[i + 1]});
    }
  }

 private:
  std::vector<std::string_view> values_;
  // A backslash and a newline in the help text, so every encoder's escaping of help is exercised.
  prom::DescPtr desc_ = prom::NewDesc("fuzz_sample", "help \\ with\nescapes", {"a", "b"});
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  // Using <= keeps a final empty line: "a\n" gives {"a", ""} and empty input gives {""}. So lines
  // is never empty and lines[0] below always exists.
  for (std::size_t start = 0; start <= in.size();) {
    const auto end = in.find('\n', start);
    lines.push_back(in.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Line 1: Accept; line 2: Accept-Encoding; the rest: label values in pairs.
  (void)prom::NegotiateFormat(lines[0]);
  // Clamped to the line count: with a single line, encodings is the empty range from begin + 1 to
  // begin + 1.
  const auto header_end = lines.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(2, lines.size()));
  const std::vector<std::string_view> encodings(lines.begin() + 1, header_end);
  (void)prom::NegotiateCoding(encodings);

  prom::Registry registry;
  // The values are views into the fuzz input, which outlives the registry and every encoding in
  // this call.
  auto collector = std::make_shared<Lines>(std::vector<std::string_view>(header_end, lines.end()));
  if (!registry.Register(collector)) std::abort();
  const prom::Gathered g = registry.Gather();
  for (const auto f : {prom::Format::kText, prom::Format::kProtoText, prom::Format::kProtoCompact}) {
    prom::Output out;
    prom::Encode(f, g, out);
    // Each format's output must fit its size estimate with 64 KiB to spare.
    if (out.buf.size() > prom::EstimateSize(f, g) + 64 * 1024) std::abort();
  }
  prom::Output out;
  prom::Encode(prom::Format::kProtoDelimited, g, out);
  // Each delimited record is a varint length followed by a MetricFamily. PushLimit confines
  // parsing to that many bytes, ConsumedEntireMessage checks the parse ended exactly there, and
  // ReadVarint32 failing at the end of the buffer ends the loop.
  google::protobuf::io::ArrayInputStream raw(out.buf.data(), static_cast<int>(out.buf.size()));
  google::protobuf::io::CodedInputStream stream(&raw);
  std::size_t families = 0;
  for (std::uint32_t len = 0; stream.ReadVarint32(&len); ++families) {
    const auto limit = stream.PushLimit(static_cast<int>(len));
    io::prometheus::client::MetricFamily mf;
    if (!mf.ParseFromCodedStream(&stream) || !stream.ConsumedEntireMessage()) std::abort();
    stream.PopLimit(limit);
    for (const auto& m : mf.metric()) {
      for (const auto& l : m.label()) {
        if (!base::utf8::Valid(l.value())) std::abort();
      }
    }
  }
  // A lost or extra record shows as a count that differs from the gathered families.
  if (families != g.families.size()) std::abort();
  return 0;
}
