// The configured subnets and the placing of lease addresses under subnet keys: the most specific
// configured subnet that contains the address, else the address's /24 network, else "unknown".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "base/ip_address.hpp"

namespace collector {

struct SubnetInfo {
  std::string RangeStart;  // as given; never read
  std::string RangeEnd;
  base::IPNetwork Network;
};

class SubnetTable {
 public:
  using Entries = std::map<std::string, SubnetInfo, std::less<>>;
  // A subnet key in compact form: a configured subnet's index, a /24 network, or unknown.
  using KeyId = std::uint64_t;
  static constexpr KeyId kUnknownKey = KeyId{2} << 32;
  static constexpr KeyId Slash24Key(std::uint32_t v4) noexcept { return (KeyId{1} << 32) | (v4 >> 8); }

  // Adds or replaces the entry under the exact subnet text; host bits of the address are dropped.
  [[nodiscard]] base::Status Add(std::string_view subnet, std::string_view range_start, std::string_view range_end);

  [[nodiscard]] const Entries& entries() const noexcept { return entries_; }

  [[nodiscard]] KeyId LookupV4(std::uint32_t v4) const;
  [[nodiscard]] KeyId Lookup(const base::IPAddress& ip) const;
  [[nodiscard]] KeyId LookupText(std::string_view ip) const;
  [[nodiscard]] std::string KeyText(KeyId id) const;
  [[nodiscard]] std::string KeyFor(std::string_view ip) const { return KeyText(LookupText(ip)); }

  // True when no configured IPv4 subnet is narrower than /24, so that every address of one /24
  // network falls under the same key.
  [[nodiscard]] bool SameKeyPer24() const;

 private:
  struct V4Level {
    int prefix;
    std::unordered_map<std::uint32_t, std::uint32_t> networks;  // masked address -> index
  };
  struct V6Level {
    int prefix;
    std::map<std::array<std::uint8_t, 16>, std::uint32_t> networks;
  };

  void Index() const;

  Entries entries_;
  // Built on first use after a change; the table changes only at start-up.
  mutable bool indexed_ = true;
  mutable std::vector<const std::string*> keys_;
  mutable std::vector<V4Level> v4_;  // longest prefix first
  mutable std::vector<V6Level> v6_;
};

}  // namespace collector
