// Canonical text of addresses and networks, so that the same pool reads the same whichever way it was written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/ip_address.hpp"

namespace dhcpconf {

// Dotted decimal for IPv4; RFC 5952 form for IPv6 (lower case, the longest run of zero groups as "::").
[[nodiscard]] std::string AddressText(const base::IPAddress& address);

// "ADDRESS/PREFIX" of a network.
[[nodiscard]] std::string NetworkText(const base::IPNetwork& network);

// The prefix length of a contiguous IPv4 netmask (255.255.255.0 → 24); nothing for one like 255.0.255.0.
[[nodiscard]] std::optional<int> NetmaskPrefix(std::uint32_t mask) noexcept;

// Whether no bit of the address past the first `prefix` bits is set (IPv4 prefixes count 0..32).
[[nodiscard]] bool HostBitsClear(const base::IPAddress& address, int prefix) noexcept;

// The last address of the block of `prefix` bits that starts at `address`.
[[nodiscard]] base::IPAddress BlockEnd(const base::IPAddress& address, int prefix) noexcept;

}  // namespace dhcpconf
