// Strict parsing of IP address and CIDR texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace base {

// An address in 16-byte form; IPv4 addresses (also written IPv4-mapped) are ::ffff:a.b.c.d with is_v4 set.
struct IPAddress {
  std::array<std::uint8_t, 16> bytes{};
  bool is_v4 = false;

  [[nodiscard]] std::uint32_t V4() const noexcept {
    return (std::uint32_t{bytes[12]} << 24) | (std::uint32_t{bytes[13]} << 16) | (std::uint32_t{bytes[14]} << 8) |
           bytes[15];
  }
  friend bool operator==(const IPAddress&, const IPAddress&) = default;
};

// A network: the address with every bit past the prefix cleared. IPv4 prefixes count 0..32.
struct IPNetwork {
  IPAddress address;
  int prefix = 0;

  [[nodiscard]] bool Contains(const IPAddress& ip) const noexcept;
  friend bool operator==(const IPNetwork&, const IPNetwork&) = default;
};

// IPv4 dotted decimal (four fields 0..255, no leading zeros) into a host-order value.
[[nodiscard]] std::optional<std::uint32_t> ParseIPv4(std::string_view text) noexcept;

// IPv4 dotted decimal, or IPv6 text with :: and an optional dotted tail; no zone.
[[nodiscard]] std::optional<IPAddress> ParseIP(std::string_view text) noexcept;

// address/prefix. An IPv4-mapped IPv6 network of prefix 96 or more is the IPv4 network it maps.
[[nodiscard]] std::optional<IPNetwork> ParseCIDR(std::string_view text) noexcept;

}  // namespace base
