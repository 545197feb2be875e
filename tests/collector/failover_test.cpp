// Failover pairs: this server's role and service from dhcpd.conf and the lease file, which pools are
// served with failover, and what each side of a pair may hand out by dhcpd's rules.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "collector/failover.hpp"
#include "collector/pool_shares.hpp"

namespace collector {
namespace {

// Cases give now as seconds after this instant, and Recorded dates the partner's side 60 seconds
// before it, so only my side's time sits exactly here.
constexpr std::int64_t kStos = 1736028000;  // when the recorded state began

// Builds a peer as its state block records it: my side dated kStos, the partner's side 60 seconds
// earlier, and an mclt only when one is passed, as a primary's file has none.
FailoverPeer Recorded(std::string name, std::string my, std::string partner = "normal",
                      std::optional<std::int64_t> mclt = std::nullopt) {
  return {std::move(name), FailoverSide{std::move(my), Instant::FromUnix(kStos)},
          FailoverSide{std::move(partner), Instant::FromUnix(kStos - 60)}, mclt};
}

// Declared peers come first in their declared order, then peers the file alone names, in file
// order; declared-alone, with no role and no block, drops out. Where the role comes from the file,
// an mclt in the block makes it secondary and none makes it primary.
TEST(ViewFailover, RoleFromTheDeclarationElseFromTheLeaseFile) {
  const std::vector<FailoverPeerConfig> declared = {
      {"declared-secondary", FailoverRole::kSecondary, std::nullopt},
      {"declared-primary", FailoverRole::kPrimary, 600},
      {"declared-without-role", std::nullopt, 600},    // dhcpd refuses this; the lease file decides
      {"declared-alone", std::nullopt, std::nullopt},  // nothing to go by: left out
  };
  const std::vector<FailoverPeer> recorded = {
      Recorded("file-secondary", "normal", "normal", 3600),  // only a secondary writes its mclt
      Recorded("declared-primary", "normal"),
      Recorded("file-primary", "normal"),
      Recorded("declared-without-role", "normal", "normal", 60),
      Recorded("declared-secondary", "normal"),  // the declaration wins over the file
  };
  const std::vector<FailoverView> got = ViewFailover(declared, recorded, Instant::FromUnix(kStos));
  std::vector<std::string> roles;
  for (const FailoverView& v : got) {
    // Each entry reads name, role and where the role came from, so one comparison checks order,
    // role and source together.
    roles.push_back(v.name + " " + std::string(RoleName(v.role)) + (v.role_from_config ? " config" : " file"));
  }
  EXPECT_EQ(roles, (std::vector<std::string>{"declared-secondary secondary config", "declared-primary primary config",
                                             "declared-without-role secondary file", "file-secondary secondary file",
                                             "file-primary primary file"}));
}

TEST(ViewFailover, ServiceByTheRecordedStatesAndThePeersShareAfterTheMclt) {
  struct Case {
    const char* what;
    std::optional<FailoverPeer> recorded;  // none: no state block yet
    std::optional<std::int64_t> declared_mclt;
    std::int64_t now;  // seconds after the state began
    FailoverService service;
    bool takes_peer_share;
  };
  // The mclt cases turn on whole seconds: with an mclt of 60, now at 60 s keeps the peer's share
  // out and 61 s brings it in. In the secondary case the recorded mclt of 5 beats the declared
  // 3600, so 6 s is already past it. An unset date never lets the share pass.
  const Case cases[] = {
      {"no state block yet", std::nullopt, 60, 0, FailoverService::kCooperating, false},
      {"normal", Recorded("p", "normal"), 60, 0, FailoverService::kCooperating, false},
      {"communications-interrupted", Recorded("p", "communications-interrupted"), 60, 3600,
       FailoverService::kNotCooperating, false},
      {"partner-down within the mclt", Recorded("p", "partner-down", "communications-interrupted"), 60, 60,
       FailoverService::kPartnerDown, false},
      {"partner-down past the mclt (whole seconds, as dhcpd counts)",
       Recorded("p", "partner-down", "communications-interrupted"), 60, 61, FailoverService::kPartnerDown, true},
      {"a secondary's mclt from its own file rules over a declared one",
       Recorded("p", "partner-down", "communications-interrupted", 5), 3600, 6, FailoverService::kPartnerDown, true},
      {"partner-down without an mclt to go by", Recorded("p", "partner-down"), std::nullopt, 86400,
       FailoverService::kPartnerDown, false},
      {"partner-down at a date that did not read",
       FailoverPeer{"p", FailoverSide{"partner-down", Instant::Unset()}, std::nullopt, std::nullopt}, 60, 86400,
       FailoverService::kPartnerDown, false},
      {"recovering", Recorded("p", "recover", "partner-down"), 60, 0, FailoverService::kNotResponding, false},
      {"waiting to recover", Recorded("p", "recover-wait"), 60, 0, FailoverService::kNotResponding, false},
      {"resolving a conflict", Recorded("p", "potential-conflict"), 60, 0, FailoverService::kNotResponding, false},
      {"shut down", Recorded("p", "shutdown"), 60, 0, FailoverService::kNotResponding, false},
      {"normal, but the partner demands recovery", Recorded("p", "normal", "partner-down"), 60, 0,
       FailoverService::kNotResponding, false},
      {"normal, but the partner resolves conflicts", Recorded("p", "normal", "conflict-done"), 60, 0,
       FailoverService::kNotResponding, false},
      {"an unknown state", Recorded("p", "bogus-state"), 60, 0, FailoverService::kNotResponding, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared as primary with the case's mclt, so only the recorded block and the clock vary from
    // case to case.
    const std::vector<FailoverPeerConfig> declared = {{"p", FailoverRole::kPrimary, c.declared_mclt}};
    std::vector<FailoverPeer> recorded;
    // A case without a value leaves the list empty: the peer has no state block yet.
    if (c.recorded) recorded.push_back(*c.recorded);
    const std::vector<FailoverView> got = ViewFailover(declared, recorded, Instant::FromUnix(kStos + c.now));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].service, c.service);
    EXPECT_EQ(got[0].takes_peer_share, c.takes_peer_share);
  }
}

// A failover pool of 40 addresses as a pair's files show it.
PoolUsage Usage() {
  // The counts add up to the size: 12 + 15 + 4 + 2 + 1 + 1 + 1 + 1 + 0 in the states and 3
  // untouched make 40.
  PoolUsage u;
  u.by_state[AddressState::kFree] = 12;
  u.by_state[AddressState::kBackup] = 15;
  u.by_state[AddressState::kActive] = 4;
  u.by_state[AddressState::kExpired] = 2;  // waiting for the peer's acknowledgement
  u.by_state[AddressState::kReleased] = 1;
  u.by_state[AddressState::kReset] = 1;
  u.by_state[AddressState::kAbandoned] = 1;
  u.by_state[AddressState::kReserved] = 1;
  u.by_state[AddressState::kBootp] = 0;
  u.untouched = 3;  // dhcpd makes them free: the primary's
  u.size = 40;
  return u;
}

// SharesOf gets the pool's counts and its failover view, and returns what this side and its peer
// may hand out.
TEST(SharesOf, WhatEachSideMayHandOutByDhcpdsRules) {
  struct Case {
    const char* what;
    FailoverRole role;
    FailoverService service;
    bool takes_peer_share;
    PoolShares want;
  };
  // Each want is {this side's share, the peer's}. In Usage the primary holds free 12 plus
  // untouched 3 = 15 and the secondary backup 15, so cooperating or cut off, either side reads
  // {15, 15}; past the mclt in partner-down one side holds both, 30, and leaves the peer 0; not
  // responding gives this side 0.
  const Case cases[] = {
      {"primary, normal: free and untouched", FailoverRole::kPrimary, FailoverService::kCooperating, false, {15, 15}},
      {"secondary, normal: backup", FailoverRole::kSecondary, FailoverService::kCooperating, false, {15, 15}},
      {"primary cut off", FailoverRole::kPrimary, FailoverService::kNotCooperating, false, {15, 15}},
      {"secondary cut off", FailoverRole::kSecondary, FailoverService::kNotCooperating, false, {15, 15}},
      {"primary in partner-down within the mclt",
       FailoverRole::kPrimary,
       FailoverService::kPartnerDown,
       false,
       {15, 15}},
      {"primary in partner-down past it: both shares",
       FailoverRole::kPrimary,
       FailoverService::kPartnerDown,
       true,
       {30, 0}},
      {"secondary in partner-down past it", FailoverRole::kSecondary, FailoverService::kPartnerDown, true, {30, 0}},
      {"not responding: nothing", FailoverRole::kSecondary, FailoverService::kNotResponding, false, {0, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FailoverView view{"p", c.role, true, c.service, c.takes_peer_share};
    // The second argument pairs the failover flag with the peer's view.
    EXPECT_EQ(SharesOf(Usage(), {true, &view}), c.want);
  }
  // A secondary's backup share differs from the primary's in this pool.
  PoolUsage more_backup = Usage();
  more_backup.by_state[AddressState::kBackup] = 18;
  // Untouched at 0 leaves the primary's share as free alone, 12, so the two shares differ and the
  // secondary must take the backup 18 as its own.
  more_backup.untouched = 0;
  const FailoverView secondary{"p", FailoverRole::kSecondary, true, FailoverService::kCooperating, false};
  EXPECT_EQ(SharesOf(more_backup, {true, &secondary}), (PoolShares{18, 12}));
  // A failover pool whose peer is not known counts as a cooperating primary's.
  EXPECT_EQ(SharesOf(Usage(), {true, nullptr}), (PoolShares{15, 15}));
  // Without failover: neither used nor abandoned nor backup; expired and released go back to free.
  EXPECT_EQ(SharesOf(Usage(), {}), (PoolShares{12 + 2 + 1 + 1 + 3, std::nullopt}));
}

TEST(FailoverOf, DhcpdConfNamesThePeerElseABackupShareShowsThePair) {
  const std::vector<FailoverView> one = {
      {"pair", FailoverRole::kSecondary, true, FailoverService::kCooperating, false}};
  const std::vector<FailoverView> two = {
      one[0], {"other", FailoverRole::kPrimary, false, FailoverService::kCooperating, false}};
  PoolUsage with_backup = Usage();
  PoolUsage without_backup = Usage();
  without_backup.by_state[AddressState::kBackup] = 0;
  // Pools differ only in where they were declared, the peer they name and their type.
  const auto pool = [](PoolSource source, std::string peer, PoolType type = PoolType::kV4) {
    Pool p;
    p.name = "p";
    p.source = source;
    p.failover_peer = std::move(peer);
    p.type = type;
    return p;
  };
  struct Case {
    const char* what;
    Pool pool;
    const PoolUsage* usage;
    const std::vector<FailoverView>* peers;
    bool failover;
    const char* peer;  // null: none known
  };
  // A peer named in dhcpd.conf settles it even without backup addresses, and an undeclared name
  // still means failover with no peer known. Pools from elsewhere become failover through a backup
  // share, and take a peer only when exactly one is declared. DHCPv6 pools never do.
  const Case cases[] = {
      {"dhcpd.conf names the peer", pool(PoolSource::kDhcpdConf, "pair"), &without_backup, &two, true, "pair"},
      {"dhcpd.conf names a peer it does not declare", pool(PoolSource::kDhcpdConf, "gone"), &with_backup, &one, true,
       nullptr},
      {"dhcpd.conf names none: backup addresses do not make it one", pool(PoolSource::kDhcpdConf, ""), &with_backup,
       &one, false, nullptr},
      {"a configured pool with a backup share: the one peer", pool(PoolSource::kConfig, ""), &with_backup, &one, true,
       "pair"},
      {"an option's pool with a backup share among two peers", pool(PoolSource::kOption, ""), &with_backup, &two, true,
       nullptr},
      {"a configured pool without a backup share", pool(PoolSource::kConfig, ""), &without_backup, &one, false,
       nullptr},
      {"DHCPv6 has no failover", pool(PoolSource::kConfig, "", PoolType::kNa), &with_backup, &one, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PoolFailover got = FailoverOf(c.pool, *c.usage, *c.peers);
    EXPECT_EQ(got.failover, c.failover);
    // Null peers compare as (none), so a missing peer and a wrong name both show in the failure.
    EXPECT_EQ(got.peer == nullptr ? std::string("(none)") : got.peer->name, c.peer == nullptr ? "(none)" : c.peer);
  }
}

}  // namespace
}  // namespace collector
