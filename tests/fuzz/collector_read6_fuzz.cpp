// Reads arbitrary bytes as a DHCPv6 lease file and checks what every read of its bindings must hold,
// and that the pool figures put each binding where a plain walk over the pools in order puts it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "collector/dhcpd_info.hpp"
#include "collector/ia_key.hpp"
#include "collector/v6_pool_summary.hpp"

namespace {

// Prints the name of the broken invariant to stderr, then aborts so that the driver or fuzzer
// records the input as a crash.
[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Uses TMPDIR, or /tmp when TMPDIR is unset or empty; the process id in the name gives concurrent
// fuzz processes separate lease files.
std::string ScratchPath() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/collector_read6_fuzz." +
         std::to_string(::getpid()) + ".leases";
}

std::size_t Occurrences(std::string_view text, std::string_view word) {
  std::size_t n = 0;
  // The search resumes one byte past each hit, not past the whole word, so overlapping hits are
  // counted too. The result is only used as an upper bound.
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// Overlapping address, temporary-address and prefix pools around the addresses the seeds use.
const collector::PoolTable& Pools() {
  // Built once and never freed, so every run sees the same table. CheckPool may return several
  // pools for one declaration, which is why add copies each one.
  static const collector::PoolTable* table = [] {
    std::vector<collector::Pool> pools;
    const auto add = [&](const char* name, std::vector<std::string> ranges, std::vector<std::string> prefixes,
                         bool temporary = false) {
      auto p = collector::CheckPool(
          {name, "", "", std::move(ranges), collector::PoolSource::kConfig, std::move(prefixes), temporary});
      // An abort here means the fixed pool set was rejected, whatever the input is.
      if (!p) Broken("CheckPool");
      for (collector::Pool& pool : *p) pools.push_back(std::move(pool));
    };
    // These overlap on purpose: 2001:db8::101 is in a, b, c and t, so the lookup must choose among
    // several pools of the same type in the same way the walk does.
    add("a", {"2001:db8::100-2001:db8::102"}, {"2001:db8:8000::/40 /56"});
    add("b", {"2001:db8::101-2001:db8::1ff"}, {"2001:db8:8000:100::-2001:db8:8000:300:: /56"});
    add("c", {"2001:db8::/80"}, {});
    add("t", {"2001:db8::/80", "2001:db8::100-2001:db8::1ff"}, {}, true);
    add("d", {}, {"2001:db8:100::/48 /56", "2001:db8::/32 /64"});
    return new collector::PoolTable(std::move(pools));
  }();
  return *table;
}

// The first pool of the binding's type holding it, by a walk over every range of every pool in order.
std::uint32_t PoolByWalk(const collector::PoolTable& t, const collector::Binding& b) {
  // Rebuilds the 128-bit value from the key's halves; the high half is shifted up 64 bits above
  // the low half.
  const collector::V6Number address = collector::V6Number{b.key.high} << 64 | b.key.low;
  // Indexed by the numeric value of IaType, so the order here must match the enumerator order of
  // IaType.
  constexpr collector::PoolType kTypeOf[] = {collector::PoolType::kNa, collector::PoolType::kTa,
                                             collector::PoolType::kPd};
  for (std::uint32_t i = 0; i < t.pools().size(); ++i) {
    const collector::Pool& p = t.pools()[i];
    if (p.type != kTypeOf[static_cast<std::size_t>(b.type())]) continue;
    if (b.type() != collector::IaType::kPd) {
      for (const collector::V6Range& r : p.v6_ranges) {
        if (r.first <= address && address <= r.last) return i;
      }
      continue;
    }
    for (const collector::PrefixRange& r : p.prefixes) {
      // Shifting both sides right by 128 minus the pool's length compares only the leading bits.
      // For a /56 pool the shift is 72, so every address in that /56 matches, but only for a
      // binding whose prefix length is also 56.
      const int shift = 128 - r.length;
      if (r.length == b.prefix_length() && (r.first >> shift) <= (address >> shift) &&
          (address >> shift) <= (r.last >> shift)) {
        return i;
      }
    }
  }
  // Returned when no pool of the binding's type holds it, whether by range or by prefix.
  return collector::PoolTable::kNoPool;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string kPath = ScratchPath();
  // One DHCPDInfo is reused across runs, so each Read starts on an object that still holds the
  // previous input's results; the scratch file is removed at exit.
  static collector::DHCPDInfo* info = [] {
    std::atexit([] { ::unlink(kPath.c_str()); });
    return new collector::DHCPDInfo(kPath);
  }();
  // Each input overwrites the same file. If the file cannot be opened, the input is skipped rather
  // than counted as a failure.
  std::FILE* f = std::fopen(kPath.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const base::Status st = info->Read();
  // The only failure accepted is the overlong-line error, compared with its full text, path
  // included.
  if (!st && st.error().text() != "read " + kPath + ": line too long") Broken("unexpected read failure");
  const collector::BindingTable& table = info->GetBindings();
  const collector::SkippedBlocks& sk = info->GetFileFacts().skipped;
  if (sk.unterminated < 0 || sk.bad_address < 0 || sk.bad_state < 0) Broken("skipped counts");

  // Each binding once, of a state of the nine, under a key that reads whole; no more bindings than
  // entries written.
  std::set<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>> seen;
  for (const collector::Binding& b : table.bindings()) {
    // The (kind, high, low) triple identifies a binding; a repeat means the table kept one entry
    // twice.
    if (!seen.emplace(b.key.kind, b.key.high, b.key.low).second) Broken("binding listed twice");
    if (static_cast<std::size_t>(b.State().state()) >= collector::kAddressStateCount) Broken("state");
    if (static_cast<std::size_t>(b.type()) >= collector::kIaTypeCount || b.prefix_length() > 128) Broken("kind");
    // Only prefix delegations may carry a length other than 128.
    if (b.type() != collector::IaType::kPd && b.prefix_length() != 128) Broken("a prefix length on an address");
    const std::string_view key = table.Key(b.client);
    // IaKeyLength must consume the whole stored client key, which shows that the stored key is
    // exactly one well-formed key.
    if (collector::IaKeyLength(key) != key.size()) Broken("stored key does not read");
  }
  // Each binding comes from an iaaddr or iaprefix entry. Occurrences may count these words in
  // other places too, so this is only an upper bound.
  if (seen.size() > Occurrences(text, "iaaddr ") + Occurrences(text, "iaprefix ")) Broken("more bindings than entries");

  const collector::Instant now = collector::Instant::Now();
  // Passing true asks for the active list; the per-type totals must add up to the distinct
  // bindings found above.
  const collector::BindingSummary all = info->SummarizeBindings(now, true);
  std::int64_t total = 0, active = 0;
  for (const collector::StateCounts& c : all.by_type) {
    total += c.Total();
    active += c[collector::AddressState::kActive];
  }
  if (total != static_cast<std::int64_t>(seen.size())) Broken("counts");
  if (active != static_cast<std::int64_t>(all.active.size())) Broken("active list");
  for (const collector::ActiveBinding& a : all.active) {
    const std::string address = a.AddressText();
    // Only prefix bindings are written with a '/', and no binding's address text may be empty.
    if (address.empty() || (a.type == collector::IaType::kPd) != (address.find('/') != std::string::npos)) {
      Broken("address text");
    }
  }
  // Passing false must leave the active list empty, even when some bindings are active.
  if (!info->SummarizeBindings(now, false).active.empty()) Broken("active list not asked for");

  const collector::PoolTable& pools = Pools();
  const collector::V6PoolSummary figures = collector::SummarizeV6Pools(&table, pools, now);
  // Each binding counts in the pool of its own type that holds it.
  std::vector<std::int64_t> counted(pools.pools().size());
  for (const collector::Binding& b : table.bindings()) {
    const collector::V6Number address = collector::V6Number{b.key.high} << 64 | b.key.low;
    // Uses the table's own lookup for each type: prefix delegations go by prefix length, and
    // temporary and normal addresses go to pools of their own type.
    const std::uint32_t pool = b.type() == collector::IaType::kPd   ? pools.PrefixPoolOf(address, b.prefix_length())
                               : b.type() == collector::IaType::kTa ? pools.V6PoolOf(collector::PoolType::kTa, address)
                                                                    : pools.V6PoolOf(collector::PoolType::kNa, address);
    // The fast lookup must agree with the plain walk, including when no pool holds the binding.
    if (pool != PoolByWalk(pools, b)) Broken("pool lookup");
    if (pool != collector::PoolTable::kNoPool) ++counted[pool];
  }
  for (std::size_t i = 0; i < pools.pools().size(); ++i) {
    const collector::V6PoolUsage& u = figures.pools[i];
    if (u.by_state.Total() != counted[i]) Broken("pool figures");
    // Prefix pools are sized by how many prefixes they hold and address pools by how many
    // addresses; both are compared as doubles.
    const double size = pools.pools()[i].type == collector::PoolType::kPd ? pools.prefix_count(i) : pools.v6_size(i);
    if (u.size != size || u.untouched() < 0) Broken("pool sizes");
  }
  return 0;
}
