/*
 * Counts the DHCPv6 bindings of each IA type by effective state at one instant and, when asked,
 * lists the active ones with their type, address or prefix, IAID and DUID. The active bindings are
 * taken from each binding's client key in the table.
 */
#include "collector/binding_summary.hpp"

#include <arpa/inet.h>

#include "collector/ia_key.hpp"

namespace collector {

std::string ActiveBinding::AddressText() const {
  // inet_ntop writes the form dhcpd itself writes (RFC 5952, lower case).
  char buf[INET6_ADDRSTRLEN];
  // A failed conversion yields an empty string.
  if (::inet_ntop(AF_INET6, address.data(), buf, sizeof buf) == nullptr) return {};
  std::string text(buf);
  // For example, a delegated prefix of length 56 gets "/56" appended.
  if (type == IaType::kPd) text.append("/").append(std::to_string(prefix_length));
  return text;
}

BindingSummary SummarizeBindings(const BindingTable& table, Instant now, bool list_active) {
  BindingSummary out;
  const EffectiveStates states(now);
  constexpr auto kActive = static_cast<std::size_t>(AddressState::kActive);
  for (const Binding& b : table.bindings()) {
    const std::size_t state = states.Index(b.state);
    ++out.by_type[static_cast<std::size_t>(b.type())].by_state[state];
    // Keys are decoded only for bindings that are listed.
    if (!list_active || state != kActive) continue;
    const std::string key = DecodeIaKey(table.Key(b.client));
    ActiveBinding& a = out.active.emplace_back();
    a.type = b.type();
    a.address = b.Address();
    a.prefix_length = b.prefix_length();
    a.iaid = IaidOf(key, table.byte_order());
    // The DUID is the key's bytes after the first four; a key of four bytes or fewer leaves it
    // empty.
    if (key.size() > 4) a.duid.assign(key, 4);
  }
  return out;
}

}  // namespace collector
