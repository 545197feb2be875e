// The DHCPv6 figures of one scrape: distinct bindings of each IA type by effective state and, when
// asked for, the bindings in effect with what names them (DUID, IAID, type, address or prefix).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "collector/address_state.hpp"
#include "collector/binding_table.hpp"
#include "collector/instant.hpp"

namespace collector {

// A binding whose effective state is active.
struct ActiveBinding {
  IaType type = IaType::kNa;
  std::array<std::uint8_t, 16> address{};
  std::uint8_t prefix_length = 128;
  std::optional<std::uint32_t> iaid;  // nothing when the IA's key is shorter than an IAID
  std::string duid;                   // the DUID's bytes: the key's after the IAID

  // The address as dhcpd writes it, or for a delegated prefix "ADDRESS/LENGTH".
  [[nodiscard]] std::string AddressText() const;
  friend bool operator==(const ActiveBinding&, const ActiveBinding&) = default;
};

struct BindingSummary {
  std::array<StateCounts, kIaTypeCount> by_type;  // indexed by IaType
  std::vector<ActiveBinding> active;              // in the table's order; empty unless asked for

  [[nodiscard]] const StateCounts& of(IaType type) const noexcept { return by_type[static_cast<std::size_t>(type)]; }
};

[[nodiscard]] BindingSummary SummarizeBindings(const BindingTable& table, Instant now, bool list_active);

}  // namespace collector
