#include "collector/lease_events.hpp"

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
  // FNV-1a: the texts are short, and equal texts must give equal numbers in every process.
  std::uint64_t h = 0xcbf29ce484222325u;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3u;
  }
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
