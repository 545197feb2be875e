// Arbitrary bytes through the YAML decoder into a record shaped like the configuration file, then
// strictly into one with every other kind of field: every input must end in success or an error
// text, never a crash, a leak or a hang.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "yaml/decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  struct Pool {
    std::string name;
    std::vector<std::string> ranges;
  };
  struct {
    std::string level, log_path, max_size, address, metrics_path;
    std::chrono::nanoseconds max_age{0}, timeout{0};
    std::int64_t port = 0;
    std::vector<Pool> pools;
  } c;
  yaml::Record logging("logger.Config");
  logging.Text("level", c.level).Text("logPath", c.log_path).Text("maxSize", c.max_size);
  logging.Duration("maxAge", c.max_age);
  yaml::Record record("exporter.Config");
  record.Nested("log", std::move(logging)).Text("address", c.address).Int64("port", c.port);
  record.Text("metricsPath", c.metrics_path);
  record.Nested("web", yaml::Record("exporter.WebConfig").DurationWithUnit("readHeaderTimeout", c.timeout).Strict());
  record.RecordList<Pool>("pools", "exporter.PoolConfig", c.pools, [](Pool& p) {
    yaml::Record pool("exporter.PoolConfig");
    pool.Text("name", p.name).TextList("ranges", p.ranges);
    return pool;
  });

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<yaml::UnknownKey> unknown;
  const auto st = yaml::Decode(input, record, yaml::Strictness::kLenient, &unknown);
  if (!st && !st.error().text().starts_with("yaml: ")) std::abort();
  for (const yaml::UnknownKey& k : unknown) {
    if (k.line < 1) std::abort();
  }

  struct {
    std::string text;
    bool flag = false;
    std::vector<std::string> list;
    std::map<std::string, std::string> map;
  } w;
  yaml::Record inner("test.Inner");
  inner.Text("text", w.text).Bool("flag", w.flag).TextList("list", w.list);
  yaml::Record strict("test.Web");
  strict.Nested("inner", std::move(inner)).TextMap("map", w.map).TextList("items", w.list);
  const auto strict_st = yaml::Decode(input, strict, yaml::Strictness::kStrict);
  if (!strict_st && !strict_st.error().text().starts_with("yaml: ")) std::abort();
  // What stands before a syntax error, over a partial tree.
  yaml::DecodeBeforeError(input, strict);
  return 0;
}
