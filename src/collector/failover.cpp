/*
 * Builds one FailoverView per failover peer by joining the dhcpd.conf declarations with the state
 * blocks that the lease file records. ViewFailover walks the declarations first and then the
 * recorded peers that no declaration names, using Recorded to find each peer's record by name.
 * View fills in the role, takes the service from ServiceOf, and decides whether the peer's share
 * may be handed out. ServiceOf maps this server's recorded state to a service and lets some
 * partner states override it with no service at all.
 */
#include "collector/failover.hpp"

#include <algorithm>

namespace collector {
namespace {

// A linear search by name; if names repeat, the first match wins, and null means the lease file
// has no state block for the peer.
const FailoverPeer* Recorded(std::span<const FailoverPeer> recorded, std::string_view name) noexcept {
  const auto it = std::find_if(recorded.begin(), recorded.end(), [&](const FailoverPeer& p) { return p.name == name; });
  return it == recorded.end() ? nullptr : &*it;
}

FailoverView View(std::string name, FailoverRole role, bool from_config, const FailoverPeer* recorded,
                  std::optional<std::int64_t> configured_mclt, Instant now) {
  FailoverView v;
  v.name = std::move(name);
  v.role = role;
  v.role_from_config = from_config;
  v.service = ServiceOf(recorded);
  // The recorded MCLT wins over the configured one: with none recorded and 3600 configured, 3600
  // is used.
  const std::optional<std::int64_t> mclt = recorded != nullptr && recorded->mclt ? recorded->mclt : configured_mclt;
  // kPartnerDown only comes from a record with a `my` block, so recorded is never null on this
  // path; an unset start time never lets the share be taken. Example: since 1000 and MCLT 3600
  // give 4600 < 4601, which is true at now 4601 and false at 4600.
  if (v.service == FailoverService::kPartnerDown && mclt && recorded->my && recorded->my->since != Instant::Unset()) {
    // dhcpd's test, in its whole seconds: stos + mclt < now.
    v.takes_peer_share = recorded->my->since.UnixSeconds() + *mclt < now.UnixSeconds();
  }
  return v;
}

}  // namespace

std::string_view RoleName(FailoverRole role) noexcept {
  return role == FailoverRole::kPrimary ? "primary" : "secondary";
}

FailoverService ServiceOf(const FailoverPeer* recorded) noexcept {
  if (recorded == nullptr || !recorded->my) return FailoverService::kCooperating;
  const std::string& my = recorded->my->state;
  // Any state not named below (recovery, shutdown, paused and the like) stays kNotResponding.
  FailoverService service = FailoverService::kNotResponding;
  if (my == "normal") {
    service = FailoverService::kCooperating;
  } else if (my == "communications-interrupted") {
    service = FailoverService::kNotCooperating;
  } else if (my == "partner-down") {
    service = FailoverService::kPartnerDown;
  }
  // A partner that is itself in partner-down (we must recover) or resolving conflicts silences this server.
  if (service != FailoverService::kNotResponding && recorded->partner) {
    const std::string& partner = recorded->partner->state;
    if (partner == "partner-down" || partner == "potential-conflict" || partner == "conflict-done" ||
        partner == "resolution-interrupted") {
      service = FailoverService::kNotResponding;
    }
  }
  return service;
}

std::vector<FailoverView> ViewFailover(std::span<const FailoverPeerConfig> declared,
                                       std::span<const FailoverPeer> recorded, Instant now) {
  std::vector<FailoverView> out;
  // Only a secondary records an MCLT, so its presence decides the role.
  const auto file_role = [](const FailoverPeer& p) {
    return p.mclt ? FailoverRole::kSecondary : FailoverRole::kPrimary;
  };
  for (const FailoverPeerConfig& d : declared) {
    const FailoverPeer* r = Recorded(recorded, d.name);
    // A declared role keeps the peer even without a state block, and it then counts as
    // cooperating; with neither a role nor a block the peer is dropped.
    if (d.role) {
      out.push_back(View(d.name, *d.role, true, r, d.mclt, now));
    } else if (r != nullptr) {
      out.push_back(View(d.name, file_role(*r), false, r, d.mclt, now));
    }
  }
  for (const FailoverPeer& r : recorded) {
    // A recorded peer named by any declaration is skipped here, even when the loop above dropped
    // it.
    if (std::any_of(declared.begin(), declared.end(), [&](const FailoverPeerConfig& d) { return d.name == r.name; })) {
      continue;
    }
    out.push_back(View(r.name, file_role(r), false, &r, std::nullopt, now));
  }
  return out;
}

}  // namespace collector
