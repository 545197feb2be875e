#include "collector/address_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "collector/address_state.hpp"

namespace collector {
namespace {

TEST(AddressState, NamesReadBackAndNothingElseReads) {
  for (std::size_t i = 0; i < kAddressStateCount; ++i) {
    const auto s = static_cast<AddressState>(i);
    EXPECT_EQ(ParseAddressState(StateName(s)), s) << StateName(s);
  }
  for (const std::string_view word : {"", "Free", "activ", "actives", "reserve", "releasec", "bootpp", "abandone",
                                      "backup ", "resetx", "bogus", "rel"}) {
    EXPECT_EQ(ParseAddressState(word), std::nullopt) << word;
  }
}

TEST(PackedState, EffectiveStateAgainstTheClock) {
  const Instant now = Instant::FromUnix(1736028000, 500'000'000);  // half a second past a whole second
  struct Case {
    AddressState state;
    Instant ends;
    AddressState want;
  };
  const Case cases[] = {
      {AddressState::kActive, Instant::FromUnix(1736028001), AddressState::kActive},
      {AddressState::kActive, Instant::FromUnix(1736028000), AddressState::kExpired},  // ended half a second ago
      {AddressState::kActive, Instant::FromUnix(1736028000, 600'000'000), AddressState::kActive},
      {AddressState::kActive, Instant::Unset(), AddressState::kExpired},
      {AddressState::kActive, Instant::FromUnix(5), AddressState::kExpired},
      {AddressState::kActive, Instant::FarFuture(), AddressState::kActive},
      {AddressState::kActive, Instant::FromUnix(std::int64_t{1} << 40), AddressState::kActive},
      {AddressState::kFree, Instant::FromUnix(1736028001), AddressState::kFree},
      {AddressState::kBootp, Instant::Unset(), AddressState::kBootp},
      {AddressState::kReserved, Instant::FarFuture(), AddressState::kReserved},
      {AddressState::kExpired, Instant::FarFuture(), AddressState::kExpired},
  };
  const EffectiveStates states(now);
  for (const Case& c : cases) {
    const PackedState p = PackedState::Of(c.state, c.ends);
    EXPECT_EQ(p.state(), c.state) << StateName(c.state) << " " << c.ends.UnixSeconds();
    EXPECT_EQ(states.Of(p), c.want) << StateName(c.state) << " " << c.ends.UnixSeconds();
  }
  // At a whole second an end at that second has not passed.
  EXPECT_EQ(EffectiveStates(Instant::FromUnix(1736028000))
                .Of(PackedState::Of(AddressState::kActive, Instant::FromUnix(1736028000))),
            AddressState::kActive);
}

// The table against a map that keeps the last state of each address, over rounds of additions
// that are sealed in between as a reader of a growing file would.
TEST(AddressTable, SealAgreesWithLastWriteWins) {
  std::mt19937_64 rng(3);
  for (int trial = 0; trial < 400; ++trial) {
    AddressTable table;
    table.Clear(0);
    std::map<std::uint32_t, std::uint32_t> want;
    // Narrow and wide address spreads, so that runs have many repeats or none, and sizes on both
    // sides of the point where the sort changes method.
    const std::uint32_t spread = trial % 4 == 0 ? 50 : trial % 4 == 1 ? 5000 : UINT32_MAX;
    const int rounds = 1 + static_cast<int>(rng() % 4);
    for (int r = 0; r < rounds; ++r) {
      const int n = static_cast<int>(rng() % (trial % 2 == 0 ? 100 : 5000));
      for (int i = 0; i < n; ++i) {
        std::uint32_t a = static_cast<std::uint32_t>(rng() % (std::uint64_t{spread} + 1));
        if (trial % 8 == 7) a = static_cast<std::uint32_t>(i);  // already in order
        const auto bits = static_cast<std::uint32_t>(1 + rng() % 20);
        table.Add(a, PackedState::FromBits(bits));
        want[a] = bits;
      }
      table.Seal();
      ASSERT_EQ(table.size(), want.size());
      std::size_t k = 0;
      for (const auto& [a, bits] : want) {
        ASSERT_EQ(AddressTable::AddressOf(table.entries()[k]), a) << k;
        ASSERT_EQ(AddressTable::StateOf(table.entries()[k]).bits(), bits) << k;
        ++k;
      }
    }
  }
}

TEST(AddressTable, CountByEffectiveState) {
  AddressTable t;
  t.Clear(8);
  t.Add(3, PackedState::Of(AddressState::kActive, Instant::FromUnix(100)));
  t.Add(1, PackedState::Of(AddressState::kActive, Instant::FromUnix(300)));
  t.Add(2, PackedState::Of(AddressState::kFree, Instant::FromUnix(100)));
  t.Add(3, PackedState::Of(AddressState::kBackup, Instant::FromUnix(100)));
  t.Seal();
  StateCounts want;
  want[AddressState::kActive] = 1;
  want[AddressState::kFree] = 1;
  want[AddressState::kBackup] = 1;
  EXPECT_EQ(t.Count(EffectiveStates(Instant::FromUnix(200))), want);
  want[AddressState::kActive] = 0;
  want[AddressState::kExpired] = 1;
  EXPECT_EQ(t.Count(EffectiveStates(Instant::FromUnix(301))), want);
  EXPECT_EQ(want.Total(), 3);
  t.Clear(0);
  t.Seal();
  EXPECT_EQ(t.size(), 0u);
}

}  // namespace
}  // namespace collector
