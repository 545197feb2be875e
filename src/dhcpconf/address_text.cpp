/*
 * Writes addresses and networks as canonical text and does the prefix arithmetic that the parser
 * checks subnets and ranges with. The masks always cover all 16 address bytes. An IPv4 prefix is
 * counted 96 bits further on, so its mask keeps the first twelve bytes whole and only the last
 * four can change.
 */
#include "dhcpconf/address_text.hpp"

#include <arpa/inet.h>

#include <bit>
#include <cstddef>

namespace dhcpconf {
namespace {

// The mask byte of bits [i*8, i*8+8) under a prefix counted over all 16 bytes.
std::uint8_t MaskByte(int bits, std::size_t i) noexcept {
  // keep is how many of this byte's bits lie inside the prefix. For example, bits 20 and byte 2
  // give keep 4, and 0xFF << 4 cut to a byte is 0xF0.
  const int keep = bits - static_cast<int>(i) * 8;
  if (keep <= 0) return 0;
  if (keep >= 8) return 0xFF;
  return static_cast<std::uint8_t>(0xFF << (8 - keep));
}

// An IPv4 /24 becomes 120 bits over the 16 bytes.
int Bits16(const base::IPAddress& address, int prefix) noexcept { return address.is_v4 ? prefix + 96 : prefix; }

}  // namespace

std::string AddressText(const base::IPAddress& address) {
  if (address.is_v4) {
    const std::uint32_t v = address.V4();
    return std::to_string(v >> 24) + '.' + std::to_string((v >> 16) & 0xFF) + '.' + std::to_string((v >> 8) & 0xFF) +
           '.' + std::to_string(v & 0xFF);
  }
  char buf[INET6_ADDRSTRLEN];
  // If conversion fails, the result is an empty string rather than an error.
  if (::inet_ntop(AF_INET6, address.bytes.data(), buf, sizeof buf) == nullptr) return {};
  return buf;
}

std::string NetworkText(const base::IPNetwork& network) {
  return AddressText(network.address) + '/' + std::to_string(network.prefix);
}

std::optional<int> NetmaskPrefix(std::uint32_t mask) noexcept {
  const int ones = std::countl_one(mask);
  if (std::countr_zero(mask) + ones != 32) return std::nullopt;
  return ones;
}

bool HostBitsClear(const base::IPAddress& address, int prefix) noexcept {
  const int bits = Bits16(address, prefix);
  for (std::size_t i = 0; i < address.bytes.size(); ++i) {
    if ((address.bytes[i] & static_cast<std::uint8_t>(~MaskByte(bits, i))) != 0) return false;
  }
  return true;
}

base::IPAddress BlockEnd(const base::IPAddress& address, int prefix) noexcept {
  base::IPAddress end = address;
  const int bits = Bits16(address, prefix);
  // Sets every bit past the prefix, so 2001:db8::/64 ends at 2001:db8::ffff:ffff:ffff:ffff.
  for (std::size_t i = 0; i < end.bytes.size(); ++i) end.bytes[i] |= static_cast<std::uint8_t>(~MaskByte(bits, i));
  return end;
}

}  // namespace dhcpconf
