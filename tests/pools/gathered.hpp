// A gather holding just the families a test names, as the lease metrics would publish them.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "prom/collector.hpp"
#include "prom/desc.hpp"
#include "prom/registry.hpp"

namespace pools_test {

// One sample to publish; value defaults to 1, which suits info families that carry only labels.
struct FakeSample {
  std::string family{};
  std::vector<std::pair<std::string, std::string>> labels{};  // name, value
  double value = 1;
};

// One pool's samples: its info line, size, addresses by state, used ratio and free figures.
struct FakePool {
  std::string pool{};
  std::string shared_network{};
  std::string type = "ipv4";
  double size = 0;
  std::map<std::string, double> states{};  // "active", "backup", ..., "untouched"
  // free and peer_free are published only when set, which is how unknown figures reach the
  // renderers.
  std::optional<double> free{};
  std::optional<double> peer_free{};
  std::string failover_peer{};

  // Every pool gets the same subnet, ranges, source and empty permits; only the name, shared
  // network, type and failover peer vary.
  [[nodiscard]] std::vector<FakeSample> Samples() const {
    std::vector<FakeSample> out;
    out.push_back({"dhcpd_leases_pool_info",
                   {{"pool", pool},
                    {"shared_network", shared_network},
                    {"subnet", "10.0.0.0/24"},
                    {"ranges", "10.0.0.10-10.0.0.20"},
                    {"source", "config"},
                    {"type", type},
                    {"failover_peer", failover_peer},
                    {"permits", ""}}});
    const std::vector<std::pair<std::string, std::string>> key{{"pool", pool}, {"shared_network", shared_network}};
    const bool pd = type == "pd";
    out.push_back({pd ? "dhcpd_leases_pd_pool_size_prefixes" : "dhcpd_leases_pool_size_addresses", key, size});
    double used = 0;
    for (const auto& [state, n] : states) {
      auto labels = key;
      labels.emplace_back("state", state);
      out.push_back({pd ? "dhcpd_leases_pd_pool_prefixes" : "dhcpd_leases_pool_addresses", labels, n});
      // Active, bootp and reserved count as used, so active 95 of size 100 gives a used ratio of
      // 0.95.
      if (state == "active" || state == "bootp" || state == "reserved") used += n;
    }
    // Prefix-delegation pools get the prefix families and no used ratio; a size of 0 gives a ratio
    // of 0 instead of a division by zero.
    if (!pd) out.push_back({"dhcpd_leases_pool_used_ratio", key, size == 0 ? 0 : used / size});
    if (free) out.push_back({"dhcpd_leases_pool_free_addresses", key, *free});
    if (peer_free) out.push_back({"dhcpd_leases_pool_peer_free_addresses", key, *peer_free});
    return out;
  }
};

// Registers one collector in a fresh registry and gathers it, returning an empty gather if
// registration fails.
inline prom::Gathered GatherOf(const std::vector<FakeSample>& samples) {
  struct Collector final : prom::Collector {
    std::map<std::string, prom::DescPtr> descs;
    std::vector<FakeSample> samples;
    void Describe(prom::DescSink& sink) const override {
      for (const auto& [name, d] : descs) sink.Describe(d);
    }
    void Collect(prom::MetricSink& sink) override {
      for (const FakeSample& s : samples) {
        std::vector<std::string_view> values;
        for (const auto& [name, value] : s.labels) values.push_back(value);
        sink.Emit(*descs.at(s.family), prom::ValueType::kGauge, s.value, values);
      }
    }
  };
  auto c = std::make_shared<Collector>();
  c->samples = samples;
  for (const FakeSample& s : samples) {
    // The first sample of each family fixes its label names; values are emitted by position, so
    // later samples of that family must list the same labels in the same order.
    if (c->descs.contains(s.family)) continue;
    std::vector<std::string> names;
    for (const auto& [name, value] : s.labels) names.push_back(name);
    c->descs[s.family] = prom::NewDesc(s.family, "help", std::move(names), {}, prom::Repeats::kFail);
  }
  prom::Registry registry;
  if (auto st = registry.Register(c); !st) return {};
  return registry.Gather();
}

// The extra samples come first, followed by each pool's samples in the order given.
inline std::vector<FakeSample> SamplesOf(const std::vector<FakePool>& pools, std::vector<FakeSample> more = {}) {
  for (const FakePool& p : pools) {
    for (FakeSample& s : p.Samples()) more.push_back(std::move(s));
  }
  return more;
}

}  // namespace pools_test
