// The state of one address as its last complete lease block gives it, packed into 32 bits so that
// the per-address table stays small, and its effective state at a given instant.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "collector/instant.hpp"

namespace collector {

// The binding states dhcpd writes, in the order of dhcpd's own table.
enum class AddressState : std::uint8_t {
  kFree,
  kActive,
  kExpired,
  kReleased,
  kAbandoned,
  kReset,
  kBackup,
  kReserved,
  kBootp
};
inline constexpr std::size_t kAddressStateCount = 9;

// "free", "active", ...: the word dhcpd writes.
[[nodiscard]] std::string_view StateName(AddressState state) noexcept;
// The state a binding state value names, if it is one of the nine.
[[nodiscard]] std::optional<AddressState> ParseAddressState(std::string_view word) noexcept;
// The state of a "binding state" statement from what follows "binding state ": the value up to its
// semicolon (a state's name holds none, so this is the leftmost match); nothing when that is not
// one of the nine or there is no semicolon.
[[nodiscard]] std::optional<AddressState> ParseBindingStateValue(std::string_view rest) noexcept;

// Counts by state, indexed by the state's value.
struct StateCounts {
  std::array<std::int64_t, kAddressStateCount> by_state{};

  [[nodiscard]] std::int64_t operator[](AddressState s) const noexcept { return by_state[static_cast<std::size_t>(s)]; }
  [[nodiscard]] std::int64_t& operator[](AddressState s) noexcept { return by_state[static_cast<std::size_t>(s)]; }
  [[nodiscard]] std::int64_t Total() const noexcept;
  // active + bootp + reserved
  [[nodiscard]] std::int64_t Used() const noexcept;
  friend bool operator==(const StateCounts&, const StateCounts&) = default;
};

// A state with what deciding its effective state needs. Only an active address moves with time,
// so only its end is kept, in whole Unix seconds: values from kMinActive up are active addresses
// and their ends; smaller non-zero values are the other states. An end before kMinActive seconds
// (or unset) is long past; one past 2106 (or "never") is kNeverEnds. An end with a fraction of a
// second, which dhcpd never writes, is rounded up to the next whole second.
class PackedState {
 public:
  static constexpr std::uint32_t kMinActive = 16;
  static constexpr std::uint32_t kNeverEnds = UINT32_MAX;

  [[nodiscard]] static constexpr PackedState Of(AddressState state, Instant ends) noexcept {
    if (state != AddressState::kActive) return PackedState(1 + static_cast<std::uint32_t>(state));
    const std::int64_t s = ends.UnixSeconds();
    if (s < kMinActive) return PackedState(kMinActive);
    if (s >= kNeverEnds - 1) return PackedState(kNeverEnds);
    return PackedState(static_cast<std::uint32_t>(s + (ends.Nanoseconds() > 0 ? 1 : 0)));
  }
  [[nodiscard]] static constexpr PackedState FromBits(std::uint32_t bits) noexcept { return PackedState(bits); }

  [[nodiscard]] constexpr std::uint32_t bits() const noexcept { return bits_; }
  [[nodiscard]] constexpr AddressState state() const noexcept {
    return bits_ >= kMinActive ? AddressState::kActive : static_cast<AddressState>(bits_ - 1);
  }

 private:
  explicit constexpr PackedState(std::uint32_t bits) noexcept : bits_(bits) {}
  std::uint32_t bits_;
};

// Decides effective states against one instant: an active address whose end lies strictly before
// it counts as expired.
class EffectiveStates {
 public:
  explicit constexpr EffectiveStates(Instant now) noexcept {
    // end < now, for whole-second ends: end < now's second, or end == it and now is past it.
    const std::int64_t t = now.UnixSeconds() + (now.Nanoseconds() > 0 ? 1 : 0);
    expired_below_ = t <= 0                         ? 0
                     : t >= PackedState::kNeverEnds ? PackedState::kNeverEnds
                                                    : static_cast<std::uint32_t>(t);
  }
  [[nodiscard]] constexpr std::size_t Index(std::uint32_t packed_bits) const noexcept {
    if (packed_bits < PackedState::kMinActive) return packed_bits - 1;
    return static_cast<std::size_t>(packed_bits < expired_below_ ? AddressState::kExpired : AddressState::kActive);
  }
  [[nodiscard]] constexpr AddressState Of(PackedState s) const noexcept {
    return static_cast<AddressState>(Index(s.bits()));
  }

 private:
  std::uint32_t expired_below_ = 0;
};

}  // namespace collector
