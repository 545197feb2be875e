/*
 * Keeps configured subnets keyed by their exact text and places addresses under subnet keys. Add
 * marks the index stale, and any lookup or key-text call first rebuilds it through Index. Index
 * groups networks by prefix length and sorts the groups longest prefix first, so the first group
 * holding the masked address gives the most specific subnet. A KeyId below 2^32 is a configured
 * subnet's index in key order, 1<<32 joined with an address's top 24 bits is its /24 network, and
 * 2<<32 is unknown.
 */
#include "collector/subnet_table.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace collector {
namespace {

std::uint32_t MaskV4(std::uint32_t v, int prefix) noexcept {
  return prefix == 0 ? 0 : v & (~std::uint32_t{0} << (32 - prefix));
}

std::array<std::uint8_t, 16> MaskV6(const std::array<std::uint8_t, 16>& a, int prefix) noexcept {
  std::array<std::uint8_t, 16> out{};
  for (int i = 0; i < 16; ++i) {
    const int keep = prefix - i * 8;
    if (keep <= 0) break;
    // With prefix 20, bytes 0 and 1 keep 0xFF, byte 2 keeps 0xF0, and the loop stops at byte 3,
    // leaving the rest zero.
    const auto mask = keep >= 8 ? 0xFF : (0xFF << (8 - keep)) & 0xFF;
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(a[static_cast<std::size_t>(i)] & mask);
  }
  return out;
}

}  // namespace

base::Status SubnetTable::Add(std::string_view subnet, std::string_view range_start, std::string_view range_end) {
  const auto net = base::ParseCIDR(subnet);
  if (!net) return base::Fail(fmt::format("invalid CIDR address: {}", subnet));
  // Texts that differ but name the same network stay separate entries.
  entries_.insert_or_assign(std::string(subnet), SubnetInfo{std::string(range_start), std::string(range_end), *net});
  indexed_ = false;
  return {};
}

void SubnetTable::Index() const {
  keys_.clear();
  v4_.clear();
  v6_.clear();
  // Entries in key order, so among entries naming the same network the smallest key wins.
  for (const auto& [key, info] : entries_) {
    const auto index = static_cast<std::uint32_t>(keys_.size());
    // keys_ points at the map's own key strings, whose nodes stay put while the map is not
    // changed.
    keys_.push_back(&key);
    const base::IPNetwork& n = info.Network;
    if (n.address.is_v4) {
      auto it = std::find_if(v4_.begin(), v4_.end(), [&](const V4Level& l) { return l.prefix == n.prefix; });
      if (it == v4_.end()) it = v4_.insert(v4_.end(), V4Level{n.prefix, {}});
      it->networks.try_emplace(n.address.V4(), index);
    } else {
      auto it = std::find_if(v6_.begin(), v6_.end(), [&](const V6Level& l) { return l.prefix == n.prefix; });
      if (it == v6_.end()) it = v6_.insert(v6_.end(), V6Level{n.prefix, {}});
      it->networks.try_emplace(n.address.bytes, index);
    }
  }
  // Longest prefix first, so lookups stop at the most specific match.
  std::sort(v4_.begin(), v4_.end(), [](const V4Level& a, const V4Level& b) { return a.prefix > b.prefix; });
  std::sort(v6_.begin(), v6_.end(), [](const V6Level& a, const V6Level& b) { return a.prefix > b.prefix; });
  indexed_ = true;
}

bool SubnetTable::SameKeyPer24() const {
  if (!indexed_) Index();
  // The first level holds the longest IPv4 prefix.
  return v4_.empty() || v4_.front().prefix <= 24;
}

SubnetTable::KeyId SubnetTable::LookupV4(std::uint32_t v4) const {
  if (!indexed_) Index();
  for (const V4Level& level : v4_) {
    const auto it = level.networks.find(MaskV4(v4, level.prefix));
    if (it != level.networks.end()) return it->second;
  }
  return Slash24Key(v4);
}

SubnetTable::KeyId SubnetTable::Lookup(const base::IPAddress& ip) const {
  if (ip.is_v4) return LookupV4(ip.V4());
  if (!indexed_) Index();
  for (const V6Level& level : v6_) {
    const auto it = level.networks.find(MaskV6(ip.bytes, level.prefix));
    if (it != level.networks.end()) return it->second;
  }
  return kUnknownKey;
}

SubnetTable::KeyId SubnetTable::LookupText(std::string_view ip) const {
  // The IPv4-only parse is tried first; text neither parse accepts is unknown.
  if (const auto v4 = base::ParseIPv4(ip)) return LookupV4(*v4);
  const auto addr = base::ParseIP(ip);
  return addr ? Lookup(*addr) : kUnknownKey;
}

std::string SubnetTable::KeyText(KeyId id) const {
  if (id == kUnknownKey) return "unknown";
  // Configured indices fit below 2^32, so a high part of 1 can only be a /24 key.
  if ((id >> 32) == 1) {
    const auto net = static_cast<std::uint32_t>(id);
    return fmt::format("{}.{}.{}.0/24", net >> 16, (net >> 8) & 0xFF, net & 0xFF);
  }
  if (!indexed_) Index();
  return *keys_[static_cast<std::size_t>(id)];
}

}  // namespace collector
