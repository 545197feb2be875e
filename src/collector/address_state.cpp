#include "collector/address_state.hpp"

#include <cstring>
#include <numeric>

namespace collector {
namespace {

constexpr std::string_view kNames[kAddressStateCount] = {"free",  "active", "expired",  "released", "abandoned",
                                                         "reset", "backup", "reserved", "bootp"};

}  // namespace

std::string_view StateName(AddressState state) noexcept { return kNames[static_cast<std::size_t>(state)]; }

std::optional<AddressState> ParseAddressState(std::string_view w) noexcept {
  // Once per block in the read loop: the length and first letter leave one name to compare, and
  // comparisons of a fixed length need no call.
  const auto is = [&w](const char* name, std::size_t n, AddressState s) -> std::optional<AddressState> {
    if (std::memcmp(w.data(), name, n) == 0) return s;
    return std::nullopt;
  };
  switch (w.size() << 8 | (w.empty() ? 0u : static_cast<unsigned char>(w[0]))) {
    case 4 << 8 | 'f': return is("free", 4, AddressState::kFree);
    case 6 << 8 | 'a': return is("active", 6, AddressState::kActive);
    case 7 << 8 | 'e': return is("expired", 7, AddressState::kExpired);
    case 8 << 8 | 'r':
      return w[2] == 'l' ? is("released", 8, AddressState::kReleased) : is("reserved", 8, AddressState::kReserved);
    case 9 << 8 | 'a': return is("abandoned", 9, AddressState::kAbandoned);
    case 5 << 8 | 'r': return is("reset", 5, AddressState::kReset);
    case 6 << 8 | 'b': return is("backup", 6, AddressState::kBackup);
    case 5 << 8 | 'b': return is("bootp", 5, AddressState::kBootp);
    default: return std::nullopt;
  }
}

std::optional<AddressState> ParseBindingStateValue(std::string_view rest) noexcept {
  // As dhcpd writes it, the value runs to the semicolon that ends the line.
  if (rest.size() > 1 && rest.back() == ';') {
    if (const auto state = ParseAddressState(rest.substr(0, rest.size() - 1))) return state;
  }
  const std::size_t semicolon = rest.find(';');
  if (semicolon == 0 || semicolon == std::string_view::npos) return std::nullopt;
  return ParseAddressState(rest.substr(0, semicolon));
}

std::int64_t StateCounts::Total() const noexcept {
  return std::accumulate(by_state.begin(), by_state.end(), std::int64_t{0});
}

std::int64_t StateCounts::Used() const noexcept {
  const StateCounts& c = *this;
  return c[AddressState::kActive] + c[AddressState::kBootp] + c[AddressState::kReserved];
}

}  // namespace collector
