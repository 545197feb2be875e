// The snapshot a scrape reads: everything one read of the lease file found. The reader builds it
// and publishes it as a shared pointer to const; from then on nobody changes it (the reader takes
// it back to build on only when nobody else holds it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "collector/address_table.hpp"
#include "collector/binding_table.hpp"
#include "collector/instant.hpp"
#include "collector/lease.hpp"
#include "collector/lease_file_facts.hpp"

namespace collector {

// Which pass made the records: every pass that makes records gets a number that no other pass of
// any store gets, and the first `kept` records of the last pass are those of the pass numbered
// `previous` (the same records, at the same places). For those who derive something from the
// records and keep it between scrapes.
struct RecordsPass {
  std::uint64_t number = 0;  // 0: no pass yet, and no records
  std::uint64_t previous = 0;
  std::size_t kept = 0;
};

struct LeaseSnapshot {
  // Every record, in file order; lists handed out from it keep the set alive.
  std::shared_ptr<LeaseSet> records = std::make_shared<LeaseSet>();
  // Per IPv4 address, the state of its last complete block.
  AddressTable addresses;
  // Per DHCPv6 IA type and address (or prefix), the state of its last complete entry.
  BindingTable bindings;
  // Size, server version, failover states and skipped blocks.
  LeaseFileFacts facts;
  // The file's modification time at the open; unset before the first read that opened it.
  Instant mod_time;
  RecordsPass pass;

  [[nodiscard]] std::span<const Lease* const> Records() const noexcept { return records->leases; }
};

}  // namespace collector
