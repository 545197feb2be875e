// Reading a stretch of the lease file's lines into records, tables and facts: the one code path of
// a read in one pass, a read that picks up where the last one stopped, and each part of a read in
// parts.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "collector/address_table.hpp"
#include "collector/binding_table.hpp"
#include "collector/block_reader.hpp"
#include "collector/lease.hpp"
#include "collector/lease_arena.hpp"
#include "collector/lease_file_facts.hpp"
#include "collector/line_splitter.hpp"

namespace collector {

// What the binding table holds of the lines before a resume point besides its entries, which
// only complete blocks add: the IA blocks ended there and the byte order named there.
struct V6Lines {
  std::int64_t ia_blocks = 0;
  std::endian byte_order = std::endian::native;
  bool byte_order_seen = false;
};

// Noted at the end of the lines with a line feed: where a later read of the grown file picks up,
// and what the lines before that point gave.
struct WholeLines {
  bool seen = false;
  std::uint64_t from = 0;  // the line to read again from
  std::size_t records = 0;
  std::uint64_t adds = 0;  // table entries
  LeaseFileFacts facts;
  V6Lines v6;
};

// Where a stretch's records, table entries and facts go.
struct StretchInto {
  LeaseSet* set;
  std::vector<std::unique_ptr<char[]>>* spare;  // chunks to fill before allocating new ones
  AddressTable* addresses;
  BindingTable* bindings;
  LeaseFileFacts* facts;
};

// The bytes [from, from + length) of a regular file; a length past the end reads to the end,
// however far the file grew.
struct Stretch {
  std::uint64_t from = 0;
  std::uint64_t length = UINT64_MAX;
  // Set for a read that goes on where an earlier one over the same set stopped: the set's arena
  // position then, and whether the lines before named the byte order.
  struct GoOn {
    LeaseArena::Position arena_at;
    bool byte_order_seen = false;
  };
  std::optional<GoOn> go_on;
  bool stop_at_v6 = false;  // a part of a read in parts stops at a DHCPv6 block
  bool note_whole_lines = true;
};

struct StretchRead {
  LineSplitter::End end = LineSplitter::End::kReadError;
  LeaseArena::Position arena_at;  // where the set's arena stopped
  WholeLines whole_lines;         // when asked for
};

// Where a pass's lines got to: the offset reached, the table entries added, where its lines with a
// line feed ended, and the records' arena position.
struct Reached {
  std::uint64_t end = 0;
  std::uint64_t adds = 0;
  WholeLines whole_lines;
  LeaseArena::Position arena_at;
};

// A read in parts that read every part to its end.
struct PartsRead {
  Reached reached;          // the last part's, with the counts of the parts before
  bool short_part = false;  // a part before the last ended early: the file was cut under the read
};

// About how many blocks a file of this size holds (a lease block takes about 300 bytes), to
// reserve room for: reserved room that is never written costs no resident memory.
[[nodiscard]] std::size_t ExpectedBlocks(std::uint64_t bytes) noexcept;

// Empties the per-address and binding tables and the facts for a read from the start of a file
// with this status and size; returns the blocks it is expected to hold, for which the table has room.
std::size_t ClearTables(AddressTable& addresses, BindingTable& bindings, LeaseFileFacts& facts, bool regular,
                        std::int64_t size);

// Reads the stretch with lines and blocks, which keep their memory from read to read.
[[nodiscard]] StretchRead ReadStretch(int fd, const Stretch& stretch, const StretchInto& into, LineSplitter& lines,
                                      BlockReader& blocks);

}  // namespace collector
