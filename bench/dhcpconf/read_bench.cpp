// Cost of reading dhcpd.conf for its pools: a generated site of 5,000 pools that includes a class file of
// 200,000 subclass lines, read from disk (as the exporter does) and from memory (parsing alone); the class file
// alone (the skipping path) beside the floor of counting its lines; and the per-scrape check whether anything changed.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dhcpconf/memory_source.hpp"
#include "dhcpconf/read.hpp"
#include "dhcpd_conf_gen.hpp"

namespace {

constexpr int kPools = 5000;
constexpr int kSubclassLines = 200000;

struct Files {
  std::string dir;
  std::string main;
  std::string classes;
  dhcpconf::bench::GeneratedConf conf;

  Files() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dhcpconf-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    main = dir + "/dhcpd.conf";
    classes = dir + "/classes.conf";
    conf = dhcpconf::bench::GenerateConf(kPools, kSubclassLines, "classes.conf");
    std::ofstream(main, std::ios::binary) << conf.main;
    std::ofstream(classes, std::ios::binary) << conf.classes;
  }
  ~Files() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const Files& Generated() {
  static const Files files;
  return files;
}

void Check(const dhcpconf::Snapshot& snap, benchmark::State& state) {
  if (static_cast<int>(snap.pools.size()) != Generated().conf.pools) state.SkipWithError("wrong pool count");
}

void BM_ReadFromDisk(benchmark::State& state) {
  const Files& f = Generated();
  for (auto _ : state) {
    auto snap = dhcpconf::Read(f.main);
    if (!snap) {
      state.SkipWithError(snap.error().text().c_str());
      break;
    }
    Check(*snap, state);
    benchmark::DoNotOptimize(snap);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.conf.main.size() + f.conf.classes.size()));
  state.counters["pools"] = static_cast<double>(f.conf.pools);
  state.counters["MB"] = static_cast<double>(f.conf.main.size() + f.conf.classes.size()) / 1e6;
}
BENCHMARK(BM_ReadFromDisk)->Unit(benchmark::kMillisecond);

void BM_ReadFromMemory(benchmark::State& state) {
  const Files& f = Generated();
  dhcpconf::MemorySource source;
  source.Put("dhcpd.conf", f.conf.main);
  source.Put("classes.conf", f.conf.classes);
  for (auto _ : state) {
    auto snap = dhcpconf::Read(source, "dhcpd.conf");
    if (!snap) {
      state.SkipWithError(snap.error().text().c_str());
      break;
    }
    Check(*snap, state);
    benchmark::DoNotOptimize(snap);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.conf.main.size() + f.conf.classes.size()));
}
BENCHMARK(BM_ReadFromMemory)->Unit(benchmark::kMillisecond);

// The class file alone: nothing but statements and blocks to skip.
void BM_SkipClassFile(benchmark::State& state) {
  const Files& f = Generated();
  dhcpconf::MemorySource source;
  source.Put("classes.conf", f.conf.classes);
  for (auto _ : state) {
    auto snap = dhcpconf::Read(source, "classes.conf");
    if (!snap || !snap->pools.empty()) {
      state.SkipWithError("class file read wrong");
      break;
    }
    benchmark::DoNotOptimize(snap);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.conf.classes.size()));
  state.counters["lines"] = kSubclassLines;
}
BENCHMARK(BM_SkipClassFile)->Unit(benchmark::kMillisecond);

// The floor for the class file: finding its lines, with nothing else done.
void BM_CountClassFileLines(benchmark::State& state) {
  const std::string& text = Generated().conf.classes;
  for (auto _ : state) benchmark::DoNotOptimize(std::count(text.begin(), text.end(), '\n'));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_CountClassFileLines)->Unit(benchmark::kMillisecond);

// What every scrape pays when nothing changed: one stat per file read.
void BM_Changed(benchmark::State& state) {
  const Files& f = Generated();
  const auto snap = dhcpconf::Read(f.main);
  if (!snap) {
    state.SkipWithError(snap.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    if (snap->Changed()) state.SkipWithError("changed");
  }
}
BENCHMARK(BM_Changed)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
