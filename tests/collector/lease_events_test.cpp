// Lease events: the transition table, the tracker against a plain model over random histories,
// and dhcpd-like journals appended in random cuts through the real store.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "collector/dhcpd_info.hpp"
#include "collector/event_tracker.hpp"
#include "collector/lease_events.hpp"
#include "lease_files.hpp"

namespace collector {
namespace {

using lease_files::DateText;
using lease_files::ScratchDir;
using S = AddressState;
using E = LeaseEvent;

constexpr std::int64_t kT = 1'800'000'000;  // some instant in 2027

// ---------------------------------------------------------------------------------------------
// The transition table

TEST(LeaseEvents, TransitionTable) {
  struct Row {
    const char* name;
    std::optional<EventRecord> before;
    EventRecord after;
    std::optional<LeaseEvent> want;
  };
  const std::vector<Row> rows = {
      {"new address, active", std::nullopt, {S::kActive, kT, 1}, E::kGranted},
      {"free -> active", EventRecord{S::kFree, kT, 1}, {S::kActive, kT + 600, 1}, E::kGranted},
      {"backup -> active", EventRecord{S::kBackup, kT, 0}, {S::kActive, kT + 600, 1}, E::kGranted},
      {"released -> active, same client", EventRecord{S::kReleased, kT, 1}, {S::kActive, kT + 600, 1}, E::kGranted},
      {"expired -> active", EventRecord{S::kExpired, kT, 1}, {S::kActive, kT + 600, 1}, E::kGranted},
      {"abandoned -> active", EventRecord{S::kAbandoned, kT, 0}, {S::kActive, kT + 600, 1}, E::kGranted},
      {"active -> active, another client", EventRecord{S::kActive, kT, 1}, {S::kActive, kT + 600, 2}, E::kGranted},
      {"active -> active, same client, later end",
       EventRecord{S::kActive, kT, 1},
       {S::kActive, kT + 600, 1},
       E::kRenewed},
      {"active -> active, same client, same end (a repeat)",
       EventRecord{S::kActive, kT, 1},
       {S::kActive, kT, 1},
       std::nullopt},
      {"active -> released", EventRecord{S::kActive, kT, 1}, {S::kReleased, kT - 100, 1}, E::kReleased},
      {"active -> free, earlier end (release without failover)",
       EventRecord{S::kActive, kT, 1},
       {S::kFree, kT - 100, 1},
       E::kReleased},
      {"active -> free, end unchanged (expiry without failover)",
       EventRecord{S::kActive, kT, 1},
       {S::kFree, kT, 1},
       E::kExpired},
      {"active -> expired", EventRecord{S::kActive, kT, 1}, {S::kExpired, kT, 1}, E::kExpired},
      {"active -> abandoned", EventRecord{S::kActive, kT, 1}, {S::kAbandoned, kT + 86400, 0}, E::kAbandoned},
      {"free -> abandoned", EventRecord{S::kFree, kT, 0}, {S::kAbandoned, kT + 86400, 0}, E::kAbandoned},
      {"new address, abandoned", std::nullopt, {S::kAbandoned, kT, 0}, E::kAbandoned},
      {"abandoned -> abandoned, new end", EventRecord{S::kAbandoned, kT, 0}, {S::kAbandoned, kT + 1, 0}, std::nullopt},
      {"free -> backup (failover balancing)", EventRecord{S::kFree, kT, 0}, {S::kBackup, kT, 0}, std::nullopt},
      {"backup -> free (failover balancing)", EventRecord{S::kBackup, kT, 0}, {S::kFree, kT, 0}, std::nullopt},
      {"released -> free", EventRecord{S::kReleased, kT, 1}, {S::kFree, kT, 1}, std::nullopt},
      {"expired -> free", EventRecord{S::kExpired, kT, 1}, {S::kFree, kT, 1}, std::nullopt},
      {"abandoned -> free", EventRecord{S::kAbandoned, kT, 0}, {S::kFree, kT, 0}, std::nullopt},
      {"new address, free", std::nullopt, {S::kFree, kT, 0}, std::nullopt},
      {"new address, backup", std::nullopt, {S::kBackup, kT, 0}, std::nullopt},
      {"active -> backup", EventRecord{S::kActive, kT, 1}, {S::kBackup, kT, 1}, std::nullopt},
      {"active -> reserved", EventRecord{S::kActive, kT, 1}, {S::kReserved, kT, 1}, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(TransitionEvent(r.before ? &*r.before : nullptr, r.after), r.want);
  }
}

TEST(LeaseEvents, Names) {
  std::vector<std::string> names;
  for (std::size_t e = 0; e < kLeaseEventCount; ++e) names.emplace_back(LeaseEventName(static_cast<LeaseEvent>(e)));
  EXPECT_EQ(names, (std::vector<std::string>{"granted", "renewed", "released", "expired", "abandoned"}));
}

TEST(LeaseEvents, ClientIdsTellTextsApart) {
  EXPECT_EQ(ClientId(""), 0u);
  // Every length around the 8-byte steps, and texts that differ only in trailing zero bytes.
  std::vector<std::string> texts;
  for (std::size_t n = 1; n <= 24; ++n) {
    texts.push_back(std::string(n, 'a'));
    texts.push_back(std::string(n - 1, 'a') + 'b');
    texts.push_back(std::string(n, '\0'));
  }
  std::map<std::uint64_t, std::string> ids;
  for (const std::string& t : texts) {
    const std::uint64_t id = ClientId(t);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(id, ClientId(std::string(t))) << "the same text in other memory";
    const auto [at, fresh] = ids.emplace(id, t);
    EXPECT_TRUE(fresh) << "\"" << t << "\" and \"" << at->second << "\"";
  }
}

// A ledger holds the last record of each address of the file read last and what was appended
// since, no other: addresses a full read no longer finds go, however the table's probes ran.
TEST(LeaseEvents, LedgerHoldsExactlyTheLastRecords) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    // Runs of consecutive addresses and a few far apart, so that probes collide and wrap.
    const auto random_block = [&] {
      const std::uint32_t key = pick(4) == 0 ? rng() : 0x0A000000 + pick(3000);
      return V4Observed{key, {static_cast<AddressState>(pick(9)), kT + pick(50), pick(4)}};
    };
    EventLedger<std::uint32_t> ledger;
    std::map<std::uint32_t, EventRecord> want;
    std::set<std::uint32_t> keys;  // every address ever given
    const auto none = [](std::uint32_t, LeaseEvent) {};
    for (int step = 0; step < 60; ++step) {
      std::vector<V4Observed> blocks;
      for (std::uint32_t i = pick(2500); i > 0; --i) blocks.push_back(random_block());
      if (pick(3) == 0) {
        ledger.Append(blocks, none);
      } else {
        want.clear();
        ledger.Replace(blocks, none);
      }
      for (const V4Observed& b : blocks) {
        want[b.key] = b.record();
        keys.insert(b.key);
      }
      ASSERT_EQ(ledger.size(), want.size()) << "step " << step;
      for (const std::uint32_t k : keys) {
        const auto at = want.find(k);
        const std::optional<EventRecord> held = ledger.Find(k);
        ASSERT_EQ(held.has_value(), at != want.end()) << "step " << step << " key " << k;
        if (held) {
          ASSERT_EQ(*held, at->second) << "step " << step << " key " << k;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The tracker against a plain model

// Counts as a person would from the file's history: blocks added to what the last good read saw
// count one by one in order; any other file is compared address by address with what was held.
class Model {
 public:
  void Read(const std::vector<V4Observed>& file) {
    if (!baseline_) {
      for (const V4Observed& b : file) held_[b.key] = b.record();
      baseline_ = true;
    } else if (file.size() >= seen_.size() && std::equal(seen_.begin(), seen_.end(), file.begin(), Same)) {
      for (std::size_t i = seen_.size(); i < file.size(); ++i) Note(file[i].key, file[i].record());
    } else {
      std::map<std::uint32_t, EventRecord> last;
      for (const V4Observed& b : file) last[b.key] = b.record();
      for (const auto& [key, record] : last) Note(key, record);
      held_ = last;
    }
    seen_ = file;
  }

  std::map<std::uint32_t, EventTally> by_key;
  EventTally total{};

 private:
  static bool Same(const V4Observed& a, const V4Observed& b) { return a.key == b.key && a.record() == b.record(); }
  void Note(std::uint32_t key, const EventRecord& record) {
    const auto at = held_.find(key);
    const EventRecord* before = at == held_.end() ? nullptr : &at->second;
    if (before == nullptr || !(*before == record)) {
      if (const auto e = TransitionEvent(before, record)) {
        ++total[static_cast<std::size_t>(*e)];
        ++by_key[key][static_cast<std::size_t>(*e)];
      }
    }
    held_[key] = record;
  }

  bool baseline_ = false;
  std::vector<V4Observed> seen_;
  std::map<std::uint32_t, EventRecord> held_;
};

PoolTable OnePool(const char* range, const char* name = "low") {
  auto pool = CheckPool({name, "net", "", {range}, PoolSource::kConfig});
  EXPECT_TRUE(pool.has_value());
  return PoolTable(std::move(*pool));
}

TEST(LeaseEvents, TrackerFollowsAPlainModel) {
  constexpr std::uint32_t kBase = 0x0A000000;  // 10.0.0.0
  const PoolTable pools = OnePool("10.0.0.0-10.0.0.3");
  int appends = 0, replaces = 0, grown_in_full = 0;
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::mt19937 cut_rng(seed);  // apart, so that the files and reads stay those of the seed
    const auto cut = [&](std::size_t n) { return static_cast<std::size_t>(cut_rng() % (n + 1)); };
    const auto random_block = [&] {
      // Few addresses, ends and clients, so that repeats and every transition come up.
      const auto state = static_cast<AddressState>(pick(3) == 0 ? pick(9) : std::array{0, 1, 1, 2, 3, 4, 6}[pick(7)]);
      return V4Observed{kBase + static_cast<std::uint32_t>(pick(8)),
                        {state, kT + pick(4) * 100, static_cast<std::uint64_t>(pick(3))}};
    };
    std::vector<V4Observed> file;
    for (int i = pick(12); i > 0; --i) file.push_back(random_block());
    std::vector<V4Observed> last_read;
    bool read_once = false;
    Model model;
    EventTracker tracker;
    for (int step = 0; step < 120; ++step) {
      const int op = pick(10);
      if (op < 5) {
        for (int i = pick(5); i > 0; --i) file.push_back(random_block());
      } else if (op == 5) {
        // Rewritten: one block per address in some order, now and then one of them changed.
        std::map<std::uint32_t, EventRecord> last;
        for (const V4Observed& b : file) last[b.key] = b.record();
        file.clear();
        for (const auto& [k, r] : last) file.push_back({k, r});
        std::shuffle(file.begin(), file.end(), rng);
        if (!file.empty() && pick(2) == 0)
          file[static_cast<std::size_t>(pick(static_cast<int>(file.size())))] = random_block();
      } else if (op == 6 && !file.empty()) {
        file.resize(static_cast<std::size_t>(pick(static_cast<int>(file.size()))));  // an older copy put back
      }
      if (pick(3) == 0) continue;  // no read this step
      if (pick(8) == 0) continue;  // a read that failed: neither hears of it
      const bool grown =
          read_once && file.size() >= last_read.size() &&
          std::equal(last_read.begin(), last_read.end(), file.begin(), [](const V4Observed& a, const V4Observed& b) {
            return a.key == b.key && a.record() == b.record();
          });
      ReadJournal journal;
      EventTracker::ReadKind kind = EventTracker::ReadKind::kFull;
      if (grown && pick(2) == 0) {
        kind = EventTracker::ReadKind::kAppend;
        journal.v4.assign(file.begin() + static_cast<std::ptrdiff_t>(last_read.size()), file.end());
        ++appends;
      } else {
        // Now and then cut as a read in parts gives it: runs one after another, some empty.
        std::size_t at = cut_rng() % 2 == 0 ? file.size() : cut(file.size());
        journal.v4.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
        while (at < file.size()) {
          const std::size_t next = at + cut(file.size() - at);
          journal.v4_parts.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                                        file.begin() + static_cast<std::ptrdiff_t>(next));
          at = next;
        }
        ++(grown ? grown_in_full : replaces);
      }
      tracker.Apply(journal, kind, pools);
      model.Read(file);
      last_read = file;
      read_once = true;
      ASSERT_EQ(tracker.counts().v4, model.total) << "step " << step;
      EventTally low{};
      for (const auto& [key, tally] : model.by_key) {
        if (key - kBase <= 3) {
          for (std::size_t e = 0; e < kLeaseEventCount; ++e) low[e] += tally[e];
        }
      }
      const auto at = tracker.counts().pools.find({"low", "net"});
      ASSERT_EQ(at == tracker.counts().pools.end() ? EventTally{} : at->second, low) << "step " << step;
    }
  }
  // Every way of reading came up often.
  EXPECT_GT(appends, 200);
  EXPECT_GT(replaces, 200);
  EXPECT_GT(grown_in_full, 200);
}

// ---------------------------------------------------------------------------------------------
// dhcpd-like journals through the real store

// Writes what dhcpd -4 writes for a pool of addresses, one action at a time, and tallies the event
// each block stands for (as dhcpd's log would count it).
class V4Journal {
 public:
  V4Journal(std::uint32_t seed, int addresses, bool failover) : rng_(seed), failover_(failover) {
    for (int i = 0; i < addresses; ++i) {
      const bool backup = failover && i % 2 == 1;
      slots_.push_back({backup ? S::kBackup : S::kFree, 0, now_});
    }
  }

  // The file as dhcpd writes it when it starts: one block per address.
  std::string Start() {
    std::string out =
        "# The format of this file is documented in the dhcpd.leases(5) manual page.\n"
        "# This lease file was written by isc-dhcp-4.4.3\n\nauthoring-byte-order little-endian;\n\n";
    for (std::size_t i = 0; i < slots_.size(); ++i) out += Block(i);
    return out;
  }

  // The next block, and what it adds to the tally.
  std::string Next() {
    now_ += 1 + pick(20);
    for (;;) {
      const std::size_t i = static_cast<std::size_t>(pick(static_cast<int>(slots_.size())));
      Slot& s = slots_[i];
      const int action = pick(12);
      if (s.state == S::kActive && s.ends <= now_) {
        // Its end has passed: dhcpd expires it before anything else happens to it.
        s.state = failover_ ? S::kExpired : S::kFree;
        Count(E::kExpired, i);
        return Block(i);
      }
      switch (action) {
        case 0:
        case 1:
        case 2:  // DHCPACK for a new lease
          if (s.state == S::kActive || s.state == S::kAbandoned) continue;
          if (failover_ && s.state != S::kFree && s.state != S::kBackup) continue;
          // The address's last client comes back, or another one.
          if (s.client == 0 || pick(2) == 0) s.client = next_client_++;
          s.state = S::kActive;
          s.ends = now_ + 300 + pick(300);
          Count(E::kGranted, i);
          return Block(i);
        case 3:
        case 4:
        case 5:  // DHCPACK for a renewal, a second or more after the last one
          if (s.state != S::kActive) continue;
          s.ends = std::max(now_ + 300 + pick(300), s.ends + 1);
          Count(E::kRenewed, i);
          return Block(i);
        case 6:  // DHCPRELEASE
          if (s.state != S::kActive) continue;
          s.state = failover_ ? S::kReleased : S::kFree;
          s.ends = now_;
          Count(E::kReleased, i);
          return Block(i);
        case 7:  // DHCPDECLINE
          if (s.state != S::kActive) continue;
          s.state = S::kAbandoned;
          s.client = 0;
          s.ends = now_ + 86400;
          Count(E::kAbandoned, i);
          return Block(i);
        case 8:  // the peer acknowledges a binding: the same lease written again
          if (s.state != S::kActive) continue;
          return Block(i);
        case 9:  // failover: released or expired goes free; free and backup are balanced
          if (!failover_) continue;
          if (s.state == S::kReleased || s.state == S::kExpired) {
            s.state = S::kFree;
          } else if (s.state == S::kFree || s.state == S::kBackup) {
            s.state = s.state == S::kFree ? S::kBackup : S::kFree;
          } else {
            continue;
          }
          return Block(i);
        case 10:  // an abandoned address reclaimed
          if (s.state != S::kAbandoned) continue;
          s.state = S::kFree;
          return Block(i);
        default:  // time runs out for a lease: dhcpd expires it when its end passes
          if (s.state != S::kActive) continue;
          now_ = std::max(now_, s.ends);
          s.state = failover_ ? S::kExpired : S::kFree;
          Count(E::kExpired, i);
          return Block(i);
      }
    }
  }

  // What dhcpd writes when it rewrites the file: one block per address, as things stand.
  std::string Rewrite() {
    std::string out = "# This lease file was written by isc-dhcp-4.4.3\n\nauthoring-byte-order little-endian;\n\n";
    for (std::size_t i = slots_.size(); i-- > 0;) out += Block(i);
    return out;
  }

  void ResetTally() { tally_ = {}, pool_tally_ = {}; }
  [[nodiscard]] const EventTally& tally() const { return tally_; }
  [[nodiscard]] const EventTally& pool_tally() const { return pool_tally_; }  // of the first half of the addresses
  [[nodiscard]] static std::string Address(std::size_t i) { return "10.1.0." + std::to_string(i + 1); }

 private:
  struct Slot {
    S state;
    int client;  // 0: none
    std::int64_t ends;
  };

  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  void Count(E e, std::size_t i) {
    ++tally_[static_cast<std::size_t>(e)];
    if (i < slots_.size() / 2) ++pool_tally_[static_cast<std::size_t>(e)];
  }

  std::string Block(std::size_t i) const {
    const Slot& s = slots_[i];
    const std::string ends = DateText(Instant::FromUnix(s.ends));
    const std::string cltt = DateText(Instant::FromUnix(now_));
    std::string b = "lease " + Address(i) + " {\n  starts 4 " + cltt + ";\n  ends 4 " + ends + ";\n";
    if (failover_) b += "  tstp 4 " + ends + ";\n  tsfp 4 " + ends + ";\n  atsfp 4 " + ends + ";\n";
    b += "  cltt 4 " + cltt + ";\n";
    b += "  binding state " + std::string(StateName(s.state)) + ";\n";
    b += "  next binding state " + std::string(s.state == S::kActive ? (failover_ ? "expired" : "free") : "free") +
         ";\n";
    b += "  rewind binding state free;\n";
    if (s.client != 0) {
      char mac[32];
      std::snprintf(mac, sizeof mac, "52:54:00:%02x:%02x:%02x", (s.client >> 16) & 0xFF, (s.client >> 8) & 0xFF,
                    s.client & 0xFF);
      b += "  hardware ethernet " + std::string(mac) + ";\n";
      // Some clients send a client identifier: dhcpd knows them by it.
      if (s.client % 2 == 0)
        b += "  uid \"\\001RT\\000\\000" + std::to_string(s.client % 8) + "\\" + std::to_string(s.client / 8 % 8) +
             "\";\n";
      b += "  set vendor-class-identifier = \"MSFT 5.0\";\n  client-hostname \"client-" + std::to_string(s.client) +
           "\";\n";
    }
    b += "}\n";
    return b;
  }

  std::mt19937 rng_;
  bool failover_;
  std::vector<Slot> slots_;
  std::int64_t now_ = kT;
  int next_client_ = 1;
  EventTally tally_{};
  EventTally pool_tally_{};
};

void Append(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

EventTally PoolTally(const DHCPDInfo& info, const char* name) {
  const auto at = info.GetEventCounts().pools.find({name, "net"});
  return at == info.GetEventCounts().pools.end() ? EventTally{} : at->second;
}

TEST(LeaseEvents, JournalInRandomCutsCountsAsBlockByBlock) {
  for (const bool failover : {false, true}) {
    for (std::uint32_t seed = 1; seed <= 2; ++seed) {
      SCOPED_TRACE(std::string(failover ? "failover" : "no failover") + ", seed " + std::to_string(seed));
      ScratchDir dir;
      V4Journal journal(seed, 24, failover);
      const std::string start = journal.Start();
      const std::string cut_path = dir.Write("cut.leases", start);
      const std::string block_path = dir.Write("block.leases", start);
      DHCPDInfo cut(cut_path);
      // What it reads from the start, it reads in parts.
      DHCPDInfo parts(cut_path, ReaderSettings{.parts = ReadParts{3, 1}});
      DHCPDInfo by_block(block_path);
      for (DHCPDInfo* info : {&cut, &parts, &by_block}) {
        info->SetPools(OnePool("10.1.0.1-10.1.0.12"));
        ASSERT_TRUE(info->Refresh().has_value());
        EXPECT_EQ(info->GetEventCounts().v4, EventTally{}) << "the file at start is the baseline";
      }
      std::mt19937 rng(seed * 7919);
      std::string pending;  // written to the cut file, not yet read
      for (int n = 0; n < 250; ++n) {
        const std::string block = journal.Next();
        Append(block_path, block);
        ASSERT_TRUE(by_block.Refresh().has_value());
        pending += block;
        // Whole blocks now and then; else half blocks; a stretch of single bytes.
        const int mode = n >= 100 && n < 102 ? 2 : static_cast<int>(rng() % 3);
        while (!pending.empty()) {
          std::size_t take = pending.size();
          if (mode == 1) take = 1 + rng() % pending.size();
          if (mode == 2) take = 1;
          if (mode == 0 && rng() % 3 != 0) break;  // let blocks gather
          Append(cut_path, pending.substr(0, take));
          pending.erase(0, take);
          ASSERT_TRUE(cut.Refresh().has_value());
          ASSERT_TRUE(parts.Refresh().has_value());
          if (mode == 1 && rng() % 2 == 0) break;
        }
      }
      Append(cut_path, pending);
      ASSERT_TRUE(cut.Refresh().has_value());
      ASSERT_TRUE(parts.Refresh().has_value());
      EXPECT_EQ(by_block.GetEventCounts().v4, journal.tally());
      EXPECT_EQ(cut.GetEventCounts().v4, journal.tally());
      EXPECT_EQ(parts.GetEventCounts().v4, journal.tally());
      EXPECT_EQ(PoolTally(cut, "low"), journal.pool_tally());
      EXPECT_EQ(PoolTally(by_block, "low"), journal.pool_tally());
      // Every kind came up.
      for (std::size_t e = 0; e < kLeaseEventCount; ++e) EXPECT_GT(journal.tally()[e], 0u) << e;

      // dhcpd rewrites the file: nothing changed, nothing counts.
      dir.Replace("cut.leases", journal.Rewrite());
      ASSERT_TRUE(cut.Refresh().has_value());
      EXPECT_EQ(cut.GetEventCounts().v4, journal.tally());
    }
  }
}

TEST(LeaseEvents, RewriteCountsEachChangedAddressOnce) {
  ScratchDir dir;
  V4Journal journal(3, 16, false);
  const std::string path = dir.Write("dhcpd.leases", journal.Start());
  DHCPDInfo info(path);
  ASSERT_TRUE(info.Refresh().has_value());
  std::string appended;
  for (int n = 0; n < 60; ++n) appended += journal.Next();
  Append(path, appended);
  ASSERT_TRUE(info.Refresh().has_value());
  const EventTally before = info.GetEventCounts().v4;
  ASSERT_EQ(before, journal.tally());
  journal.ResetTally();
  // Activity after the last read that only the rewritten file shows: at most one event an address.
  std::map<std::string, int> touched;
  for (int n = 0; n < 40; ++n) {
    const std::string block = journal.Next();
    ++touched[block.substr(0, block.find('{'))];
  }
  dir.Replace("dhcpd.leases", journal.Rewrite());
  ASSERT_TRUE(info.Refresh().has_value());
  std::uint64_t counted = 0;
  for (std::size_t e = 0; e < kLeaseEventCount; ++e) counted += info.GetEventCounts().v4[e] - before[e];
  EXPECT_GT(counted, 0u);
  EXPECT_LE(counted, touched.size());
  std::uint64_t happened = 0;
  for (const std::uint64_t n : journal.tally()) happened += n;
  EXPECT_LE(counted, happened);
}

TEST(LeaseEvents, FailedReadCountsNothingAndLosesNothing) {
  ScratchDir dir;
  V4Journal journal(5, 8, false);
  const std::string start = journal.Start();
  const std::string path = dir.Write("dhcpd.leases", start);
  DHCPDInfo info(path);
  ASSERT_TRUE(info.Refresh().has_value());
  std::string appended;
  for (int n = 0; n < 30; ++n) appended += journal.Next();
  // The file goes away for a while (a failed read), and comes back grown.
  std::filesystem::remove(path);
  EXPECT_FALSE(info.Refresh().has_value());
  EXPECT_EQ(info.GetEventCounts().v4, EventTally{});
  // A read that fails halfway (a line too long) after the new blocks.
  dir.Replace("dhcpd.leases", start + appended + std::string(70000, 'x') + "\n");
  EXPECT_FALSE(info.Refresh().has_value());
  EXPECT_EQ(info.GetEventCounts().v4, EventTally{});
  dir.Replace("dhcpd.leases", start + appended);
  ASSERT_TRUE(info.Refresh().has_value());
  EXPECT_EQ(info.GetEventCounts().v4, journal.tally()) << "counted one by one: the file only grew";
}

// ---------------------------------------------------------------------------------------------
// DHCPv6

std::string IaBlock(const char* type, int client, const std::string& entry_kind, const std::string& address, S state,
                    std::int64_t ends) {
  const std::string key = "\"\\00" + std::to_string(client % 8) + "\\000\\000\\000\\000\\001\\000\\001\\000" +
                          std::to_string(client / 8 % 8) + "\\000\\000\\000\\001\"";
  return std::string("ia-") + type + " " + key + " {\n  cltt 4 " + DateText(Instant::FromUnix(kT)) + ";\n  " +
         entry_kind + " " + address + " {\n    binding state " + std::string(StateName(state)) +
         ";\n    preferred-life 300;\n    max-life 600;\n    ends 4 " + DateText(Instant::FromUnix(ends)) +
         ";\n  }\n}\n";
}

TEST(LeaseEvents, V6BindingsCountByIaType) {
  ScratchDir dir;
  const std::string head =
      "# This lease file was written by isc-dhcp-4.4.3\n\nauthoring-byte-order little-endian;\n\n"
      "server-duid \"\\000\\001\\000\\001\";\n\n";
  const std::string start = head + IaBlock("na", 1, "iaaddr", "2001:db8::10", S::kActive, kT + 600);
  const std::string path = dir.Write("dhcpd6.leases", start);
  DHCPDInfo info(path);
  ASSERT_TRUE(info.Refresh().has_value());
  const std::vector<std::string> blocks = {
      IaBlock("na", 1, "iaaddr", "2001:db8::10", S::kActive, kT + 900),         // renewed
      IaBlock("na", 2, "iaaddr", "2001:db8::11", S::kActive, kT + 600),         // granted
      IaBlock("pd", 3, "iaprefix", "2001:db8:100::/56", S::kActive, kT + 600),  // granted
      IaBlock("na", 2, "iaaddr", "2001:db8::11", S::kReleased, kT + 10),        // released
      IaBlock("na", 1, "iaaddr", "2001:db8::10", S::kExpired, kT + 900),        // expired
      IaBlock("ta", 4, "iaaddr", "2001:db8::20", S::kActive, kT + 600),         // granted
      IaBlock("na", 5, "iaaddr", "2001:db8::12", S::kAbandoned, kT + 600),      // abandoned
      IaBlock("pd", 3, "iaprefix", "2001:db8:100::/56", S::kActive, kT + 600),  // the same again: nothing
      IaBlock("na", 2, "iaaddr", "2001:db8::10", S::kActive, kT + 1200),        // another client: granted
  };
  // Cut through the middle of every block.
  std::string rest;
  for (const std::string& b : blocks) rest += b;
  for (std::size_t at = 0; at < rest.size(); at += 97) {
    Append(path, rest.substr(at, 97));
    ASSERT_TRUE(info.Refresh().has_value());
  }
  const auto& v6 = info.GetEventCounts().v6;
  EXPECT_EQ(v6[static_cast<std::size_t>(IaType::kNa)], (EventTally{2, 1, 1, 1, 1}));
  EXPECT_EQ(v6[static_cast<std::size_t>(IaType::kTa)], (EventTally{1, 0, 0, 0, 0}));
  EXPECT_EQ(v6[static_cast<std::size_t>(IaType::kPd)], (EventTally{1, 0, 0, 0, 0}));
  EXPECT_EQ(info.GetEventCounts().v4, EventTally{});
  // dhcpd -6 rewrites the file as things stand: nothing counts.
  dir.Replace("dhcpd6.leases", head + blocks[8] + blocks[3] + blocks[7] + blocks[5] + blocks[6]);
  ASSERT_TRUE(info.Refresh().has_value());
  EXPECT_EQ(info.GetEventCounts().v6[static_cast<std::size_t>(IaType::kNa)], (EventTally{2, 1, 1, 1, 1}));
}

}  // namespace
}  // namespace collector
