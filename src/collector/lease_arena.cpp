/*
 * Turns one lease block's text into a compact record placed in chunked memory owned by the read's
 * LeaseSet. ParseLease matches the block's statements into LeaseFields and hands them to
 * LeaseArena::Append. Append packs what it can (the IPv4 address as a number, the hardware address
 * as six bytes, the binding state as an enum) and drops those texts. It then asks Allocate for
 * room for the Lease plus the remaining texts, constructs the Lease in place, writes the sizes and
 * texts after it, and adds the record to the set's list. Allocate moves a cursor through the
 * current chunk, taking spare chunks before allocating new ones.
 */
#include "collector/lease_arena.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/ip_address.hpp"
#include "collector/address_state.hpp"
#include "collector/bytes.hpp"
#include "collector/statements.hpp"

namespace collector {

char* LeaseArena::Allocate(std::size_t size) {
  // Rounds up to a multiple of alignof(Lease), so the next record placed at the cursor is aligned;
  // with an alignment of 8, a size of 45 becomes 48.
  size = (size + alignof(Lease) - 1) & ~(alignof(Lease) - 1);
  // The limit is an eighth of a chunk, 131072 bytes with the 1 MiB chunk.
  if (size > kChunkSize / 8) {
    // A record with huge texts gets a chunk of its own and leaves the current one in use.
    set_->large.push_back(std::make_unique_for_overwrite<char[]>(size));
    return set_->large.back().get();
  }
  // left_ starts at 0, so the first call takes a chunk. When the record does not fit, the rest of
  // the current chunk stays unused.
  if (size > left_) {
    if (spare_->empty()) {
      set_->chunks.push_back(std::make_unique_for_overwrite<char[]>(kChunkSize));
    } else {
      set_->chunks.push_back(std::move(spare_->back()));
      spare_->pop_back();
    }
    cursor_ = set_->chunks.back().get();
    left_ = kChunkSize;
  }
  char* at = cursor_;
  cursor_ += size;
  left_ -= size;
  return at;
}

namespace {

// The value of each lower-case hex digit, -1 for every other byte.
constexpr std::array<std::int8_t, 256> kNibble = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
  return t;
}();

// Six lower-case hex pairs with colons, the form dhcpd writes, as their bytes.
bool PackEthernet(std::string_view text, unsigned char* bytes) noexcept {
  if (text.size() != 17) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  if (p[2] != ':' || p[5] != ':' || p[8] != ':' || p[11] != ':' || p[14] != ':') return false;
  int bad = 0;
  for (int i = 0; i < 6; ++i) {
    const int hi = kNibble[p[3 * i]];
    const int lo = kNibble[p[3 * i + 1]];
    // Every nibble is ORed in, and a -1 sets the sign bit, so bad ends up negative exactly when
    // some digit was not lower-case hex.
    bad |= hi | lo;
    bytes[i] = static_cast<unsigned char>((hi & 0xF) << 4 | (lo & 0xF));
  }
  return bad >= 0;
}

}  // namespace

const Lease& LeaseArena::Append(const LeaseFields& f) {
  std::string_view held[Lease::kTexts] = {f.texts[0], f.texts[1], f.texts[2], f.texts[3], f.texts[4]};
  // v4 is only set for an address written in dotted decimal without leading zeros, which is the
  // text LeaseText::FromIPv4 writes again.
  const bool ip_packed = f.v4.has_value();
  // The address is written again from v4, so its text is stored empty.
  if (ip_packed) held[Lease::kIPText] = {};
  unsigned char ethernet[6];
  const bool hardware_packed = PackEthernet(f.texts[1], ethernet);
  // held points at the local bytes, which are copied into the record before Append returns.
  if (hardware_packed) held[Lease::kHardwareText] = {reinterpret_cast<const char*>(ethernet), 6};
  const std::optional<AddressState> state = ParseAddressState(f.texts[4]);
  if (state.has_value()) held[Lease::kStateText] = {};

  std::size_t text_size = 0;
  bool wide = false;
  for (const std::string_view t : held) {
    text_size += t.size();
    // If any text is longer than 65535 bytes, all five sizes are written as 32-bit values right
    // after the Lease, and the 16-bit sizes_ are not used.
    wide = wide || t.size() > UINT16_MAX;
  }
  std::uint32_t wide_sizes[Lease::kTexts];
  if (wide) text_size += sizeof wide_sizes;
  char* at = Allocate(sizeof(Lease) + text_size);
  auto* lease = new (at) Lease();
  lease->start_seconds_ = f.start.UnixSeconds();
  lease->start_nanos_ = static_cast<std::uint32_t>(f.start.Nanoseconds());
  lease->end_seconds_ = f.end.UnixSeconds();
  lease->end_nanos_ = static_cast<std::uint32_t>(f.end.Nanoseconds());
  lease->abandoned_ = f.abandoned;
  lease->is_new_ = f.is_new;
  lease->is_renewed_ = f.is_renewed;
  lease->has_v4_ = f.v4.has_value();
  lease->v4_ = f.v4.value_or(0);
  // A missing or unknown state keeps its text and is marked kStateHeld.
  lease->state_ = state.has_value() ? static_cast<std::uint8_t>(*state) : Lease::kStateHeld;
  lease->ip_packed_ = ip_packed;
  lease->hardware_packed_ = hardware_packed;
  lease->wide_ = wide;
  char* text = at + sizeof(Lease);
  if (wide) {
    for (int i = 0; i < Lease::kTexts; ++i) wide_sizes[i] = static_cast<std::uint32_t>(held[i].size());
    std::memcpy(text, wide_sizes, sizeof wide_sizes);
    text += sizeof wide_sizes;
  }
  for (int i = 0; i < Lease::kTexts; ++i) {
    if (!wide) lease->sizes_[i] = static_cast<std::uint16_t>(held[i].size());
    CopyBytes(text, held[i].data(), held[i].size());
    text += held[i].size();
  }
  set_->leases.push_back(lease);
  return *lease;
}

namespace {

Instant TimeOf(const TimeStatement& t) noexcept {
  std::optional<Instant> at;
  switch (t.form) {
    case TimeForm::kDate: at = ParseLeaseDate(t.value); break;
    case TimeForm::kEpoch: at = ParseEpochSeconds(t.value); break;
    case TimeForm::kNever: return Instant::FarFuture();
    case TimeForm::kNone: break;
  }
  // A date or epoch value that does not read, or a missing statement, gives Instant::Unset().
  return at.value_or(Instant::Unset());
}

}  // namespace

const Lease& ParseLease(std::string_view block_text, LeaseArena& arena) {
  const Statements s = MatchStatements(block_text);
  LeaseFields f;
  f.texts[0] = s.ip;
  f.v4 = base::ParseIPv4(s.ip);
  f.texts[1] = s.hardware;
  f.texts[2] = s.hostname;
  f.texts[3] = s.vendor_class;
  f.texts[4] = s.binding_state;
  f.start = TimeOf(s.starts);
  f.end = TimeOf(s.ends);
  f.abandoned = s.abandoned;
  // Without a binding state statement, is_new and is_renewed stay false.
  if (s.has_binding_state) {
    f.is_new = s.binding_state == "active";
    f.is_renewed = s.rewind;
  }
  return arena.Append(f);
}

}  // namespace collector
