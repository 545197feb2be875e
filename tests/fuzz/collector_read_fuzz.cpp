// Reads arbitrary bytes as a lease file and checks what every read must hold, whatever the input.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "collector/dhcpd_info.hpp"
#include "collector/statements.hpp"

namespace {

// Prints the name of the broken invariant to stderr and aborts, so the input is reported as a
// crash.
[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// TMPDIR, or /tmp when it is unset or empty; the process id in the name keeps concurrent processes
// from sharing a file.
std::string ScratchPath() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/collector_read_fuzz." +
         std::to_string(::getpid()) + ".leases";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string kPath = ScratchPath();
  static collector::DHCPDInfo* info = [] {
    std::atexit([] { ::unlink(kPath.c_str()); });
    auto* store = new collector::DHCPDInfo(kPath);
    for (const char* subnet : {"10.0.0.0/8", "10.1.0.0/16", "192.168.1.128/25", "2001:db8::/32"}) {
      if (!store->AddSubnet(subnet, "", "")) Broken("AddSubnet");
    }
    // Overlapping pools, and one that the others take whole.
    std::vector<collector::Pool> pools;
    for (const auto& [name, ranges] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"a", {"10.0.0.0/24"}}, {"b", {"10.0.0.128-10.0.1.10", "192.168.1.0/24"}}, {"c", {"10.0.0.5-10.0.0.6"}}}) {
      auto p = collector::CheckPool({name, "", "", ranges, collector::PoolSource::kConfig});
      if (!p) Broken("CheckPool");
      // Only the first pool that CheckPool returns is kept.
      pools.push_back(std::move(p->front()));
    }
    store->SetPools(collector::PoolTable(std::move(pools)));
    return store;
  }();
  std::FILE* f = std::fopen(kPath.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  const base::Status st = info->Read();
  // The overlong-line error, matched by its full text, is the only read failure allowed.
  if (!st && st.error().text() != "read " + kPath + ": line too long") Broken("unexpected read failure");
  const collector::Instant now = collector::Instant::Now();
  const collector::LeaseCounts c = info->Classify(now);
  // Every lease is either expired or active, and valid leases are a subset of the active ones.
  if (c.total != info->GetTotalLeases() || c.expired + c.active != c.total || c.valid > c.active) Broken("counts");
  const collector::LeaseList active = info->GetActiveLeases(now);
  if (static_cast<std::int64_t>(active.size()) != c.active) Broken("active list");
  std::int64_t pooled = 0;
  for (const collector::Lease& l : info->GetLeases()) {
    if (l.IP().find(' ') != std::string_view::npos) Broken("address with a blank");
    if (l.IsNew() && l.BindingState() != "active") Broken("IsNew");
    if ((l.IsNew() || l.IsRenewed()) && l.BindingState().empty()) Broken("flags without binding state");
    if (l.Hostname().find('"') != std::string_view::npos) Broken("quote in host name");
    const collector::LeaseText ip = l.IP();
    (void)info->GetSubnetForIP(ip);
  }
  for (const auto& [key, stats] : info->GetPoolStats()) {
    // The ratio test is written as a negated range check, so a NaN ratio also fails it.
    if (stats.TotalAddresses < 1 || stats.AvailableAddresses < 0 || stats.AvailableAddresses > stats.TotalAddresses ||
        !(stats.UsageRatio >= 0 && stats.UsageRatio <= 1)) {
      Broken("pool statistics");
    }
    pooled += stats.TotalAddresses;
  }
  if (c.total > 0 && pooled < c.total) Broken("pool totals");

  // Every record is a block that gave its address a state or one that was skipped, and the table
  // holds each address once, in order, with a state of the nine.
  const collector::LeaseFileFacts& facts = info->GetFileFacts();
  const collector::SkippedBlocks& sk = facts.skipped;
  if (sk.unterminated < 0 || sk.bad_address < 0 || sk.bad_state < 0) Broken("skipped counts");
  // Blocks that gave an address a state. Repeated addresses collapse into one table entry, so the
  // table can be smaller than this but never larger.
  const std::int64_t placed = c.total - sk.unterminated - sk.bad_address - sk.bad_state;
  const auto entries = info->GetAddresses().entries();
  if (placed < static_cast<std::int64_t>(entries.size())) Broken("more addresses than blocks");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Strictly increasing addresses mean both sorted order and no duplicates.
    if (i > 0 && collector::AddressTable::AddressOf(entries[i - 1]) >= collector::AddressTable::AddressOf(entries[i])) {
      Broken("table order");
    }
    if (static_cast<std::size_t>(collector::AddressTable::StateOf(entries[i]).state()) >=
        collector::kAddressStateCount) {
      Broken("state");
    }
  }
  if (facts.size_bytes != static_cast<std::int64_t>(size)) Broken("file size");
  const collector::AddressSummary sum = info->SummarizeAddresses(now);
  if (sum.addresses.Total() != static_cast<std::int64_t>(entries.size())) Broken("address counts");
  std::int64_t in_pools = 0;
  for (std::size_t i = 0; i < sum.pools.size(); ++i) {
    const collector::PoolUsage& u = sum.pools[i];
    // In each pool, the addresses with a state plus the untouched ones must equal the pool's size,
    // and that size must match the pool table.
    if (u.untouched < 0 || u.by_state.Total() + u.untouched != u.size || u.size != sum.pool_table->size(i))
      Broken("pool");
    in_pools += u.by_state.Total();
  }
  // Because pools a, b and c overlap, this holds only if each address is counted in exactly one
  // pool or outside all of them.
  if (in_pools + sum.outside_pools.Total() != sum.addresses.Total()) Broken("pools and outside");
  for (const collector::FailoverPeer& peer : facts.failover) {
    if ((peer.my && peer.my->state.empty()) || (peer.partner && peer.partner->state.empty())) Broken("failover state");
  }

  // The matchers on the raw bytes as one block text.
  const collector::Statements s =
      collector::MatchStatements(std::string_view(reinterpret_cast<const char*>(data), size));
  // The hardware capture must end before the ';' that closes the statement.
  if (s.has_hardware && s.hardware.find(';') != std::string_view::npos) Broken("semicolon in capture");
  return 0;
}
