// Samples whose label values share long prefixes, sorted by a gather on a thread with the stack of
// a connection thread (256 KiB): the order must be byte-wise by label values, each distinct sample
// once, and neither the sort nor the encoders may need stack that grows with the labels' length.
//
// Input: the first two bytes give a length L (in units of 16 bytes, up to 1 MiB); the next line is
// a stem, repeated to make a text P of L bytes. Each further line is one sample: up to three
// values separated by '|', in which each '*' stands for P. So a few bytes describe samples that
// agree on up to a mebibyte and then differ (or not) in their last bytes, zero bytes included.
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "prom/encode.hpp"
#include "prom/label_record.hpp"
#include "prom/registry.hpp"

namespace {

constexpr std::size_t kStack = 256 * 1024;
constexpr std::size_t kUnit = 16;
constexpr std::size_t kMaxExpanded = std::size_t{8} << 20;

using Values = std::tuple<std::string, std::string, std::string>;

class Samples final : public prom::Collector {
 public:
  explicit Samples(const std::vector<Values>& values) : values_(values) {}
  void Describe(prom::DescSink& sink) const override { sink.Describe(desc_); }
  void Collect(prom::MetricSink& sink) override {
    for (const auto& [a, b, c] : values_) sink.Emit(*desc_, prom::ValueType::kGauge, 1, {a, b, c});
  }

 private:
  const std::vector<Values>& values_;
  prom::DescPtr desc_ = prom::NewDesc("fuzz_sorted", "help", {"a", "b", "c"}, {}, prom::Repeats::kPublishOnce);
};

struct Job {
  const std::vector<Values>* values = nullptr;
  std::size_t distinct = 0;
};

void* Run(void* arg) {
  const Job& job = *static_cast<const Job*>(arg);
  prom::Registry registry;
  if (!registry.Register(std::make_shared<Samples>(*job.values))) std::abort();
  const prom::Gathered g = registry.Gather();
  if (g.error) std::abort();
  std::size_t seen = 0;
  for (const prom::Family& f : g.families) {
    std::optional<prom::Sample> last;
    for (const prom::Sample s : f.samples) {
      if (last) {
        prom::LabelCursor x = g.Labels(f, *last);
        prom::LabelCursor y = g.Labels(f, s);
        int c = 0;
        for (std::size_t i = 0; i < f.label_names.size() && c == 0; ++i) c = x.Next().compare(y.Next());
        if (c >= 0) std::abort();  // out of order, or a repeat left in
      }
      last = s;
      ++seen;
    }
  }
  if (seen != job.distinct) std::abort();
  for (const auto format : {prom::Format::kText, prom::Format::kProtoDelimited}) {
    prom::Output out;
    prom::Encode(format, g, out);
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t units = static_cast<std::size_t>(data[0]) << 8 | data[1];
  const std::string_view in(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= in.size();) {
    const auto end = in.find('\n', start);
    lines.push_back(in.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const std::string_view stem = lines[0].empty() ? std::string_view("x") : lines[0];
  std::string prefix;
  prefix.reserve(units * kUnit);
  while (prefix.size() < units * kUnit) prefix.append(stem.substr(0, units * kUnit - prefix.size()));

  std::vector<Values> values;
  std::set<Values> distinct;
  std::size_t expanded = 0;
  std::string scratch;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string fields[3];
    std::size_t field = 0;
    for (const char ch : lines[i]) {
      if (ch == '|' && field < 2) {
        ++field;
      } else if (ch == '*') {
        fields[field] += prefix;
      } else {
        fields[field].push_back(ch);
      }
    }
    for (const std::string& f : fields) expanded += f.size();
    if (expanded > kMaxExpanded) return 0;
    // The registry publishes values repaired to valid UTF-8: so does the count of distinct ones.
    Values repaired;
    std::get<0>(repaired) = prom::RepairedLabel(fields[0], scratch);
    std::get<1>(repaired) = prom::RepairedLabel(fields[1], scratch);
    std::get<2>(repaired) = prom::RepairedLabel(fields[2], scratch);
    distinct.insert(std::move(repaired));
    values.emplace_back(std::move(fields[0]), std::move(fields[1]), std::move(fields[2]));
  }

  Job job{&values, distinct.size()};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStack);
  pthread_t thread;
  if (pthread_create(&thread, &attr, Run, &job) != 0) std::abort();
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return 0;
}
