#include "collector/lease_events.hpp"

#include <bit>
#include <cstring>

#include "base/mix.hpp"

namespace collector {

std::string_view LeaseEventName(LeaseEvent event) noexcept {
  switch (event) {
    case LeaseEvent::kGranted: return "granted";
    case LeaseEvent::kRenewed: return "renewed";
    case LeaseEvent::kReleased: return "released";
    case LeaseEvent::kExpired: return "expired";
    case LeaseEvent::kAbandoned: return "abandoned";
  }
  return "";
}

std::uint64_t ClientId(std::string_view text) noexcept {
  if (text.empty()) return 0;
  // Eight bytes a step: every block of a read names its client, and hashing those texts a byte at
  // a time cost as much as the rest of the counting. The length seeds it, so that texts which
  // differ only by trailing zero bytes differ too.
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t h = base::Mix64(n);
  const auto step = [&h](std::uint64_t word) { h = std::rotl(h ^ word, 29) * 0x9E3779B97F4A7C15u; };
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    step(word);
  }
  if (n != 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, n);
    step(word);
  }
  h = base::Mix64(h);
  return h == 0 ? 1 : h;
}

std::optional<LeaseEvent> TransitionEvent(const EventRecord* before, const EventRecord& after) noexcept {
  if (before != nullptr && *before == after) return std::nullopt;
  const bool was_active = before != nullptr && before->state == AddressState::kActive;
  switch (after.state) {
    case AddressState::kActive:
      return was_active && before->client == after.client ? LeaseEvent::kRenewed : LeaseEvent::kGranted;
    case AddressState::kAbandoned:
      if (before != nullptr && before->state == AddressState::kAbandoned) return std::nullopt;
      return LeaseEvent::kAbandoned;
    case AddressState::kReleased:
      if (was_active) return LeaseEvent::kReleased;
      return std::nullopt;
    case AddressState::kExpired:
      if (was_active) return LeaseEvent::kExpired;
      return std::nullopt;
    case AddressState::kFree:
      // Without failover dhcpd frees a released lease at once, its end moved back to the release.
      if (was_active) return after.end < before->end ? LeaseEvent::kReleased : LeaseEvent::kExpired;
      return std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace collector
