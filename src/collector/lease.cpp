/*
 * Writes a lease's packed address forms back out as text into a LeaseText's own buffer, and names
 * its binding state. An IPv4 address comes out in dotted decimal, a six-byte hardware address as
 * colon-separated hex, and a state number through StateName.
 */
#include "collector/lease.hpp"

#include <ostream>

#include "collector/address_state.hpp"

namespace collector {
namespace {

constexpr char kHex[] = "0123456789abcdef";

char* PutDecimal(char* p, unsigned v) noexcept {
  // No leading zeros are written: 192 gives "192" and 7 gives "7".
  if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
  if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
  *p++ = static_cast<char>('0' + v % 10);
  return p;
}

}  // namespace

LeaseText LeaseText::FromIPv4(std::uint32_t address) noexcept {
  LeaseText t;
  char* p = t.own_;
  for (int shift = 24; shift >= 0; shift -= 8) {
    p = PutDecimal(p, (address >> shift) & 0xFF);
    if (shift > 0) *p++ = '.';
  }
  t.size_ = static_cast<std::size_t>(p - t.own_);
  return t;
}

LeaseText LeaseText::FromEthernet(const unsigned char* bytes) noexcept {
  LeaseText t;
  char* p = t.own_;
  for (int i = 0; i < 6; ++i) {
    if (i > 0) *p++ = ':';
    *p++ = kHex[bytes[i] >> 4];
    *p++ = kHex[bytes[i] & 0xF];
  }
  // Six pairs and five colons make 17 bytes, filling own_ exactly.
  t.size_ = 17;
  return t;
}

std::ostream& operator<<(std::ostream& out, const LeaseText& t) { return out << t.view(); }

std::string_view Lease::BindingState() const noexcept {
  // kStateHeld means the state is held as text, which may be empty.
  return state_ != kStateHeld ? StateName(static_cast<AddressState>(state_)) : Text(kStateText);
}

}  // namespace collector
