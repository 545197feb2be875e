/*
 * Gets the tables ready for a read from a file's start and runs one stretch of lines through the
 * line splitter into the block reader. ReadStretch builds an arena over the lease set, starts or
 * continues the block reader, and splits the byte range with a per-line callback. It then ends the
 * block reader and reports where the split ended and where the arena stopped. When asked, it also
 * notes the state at the last line-feed-terminated line, for a later read of the grown file.
 */
#include "collector/read_stretch.hpp"

#include <algorithm>
#include <string_view>

namespace collector {

std::size_t ExpectedBlocks(std::uint64_t bytes) noexcept {
  // A sparse file may claim any size; never reserve more than this many list entries up front.
  constexpr std::uint64_t kMaxReserved = std::uint64_t{1} << 24;
  // At about 200 bytes a block, a 64 MiB file reserves 335544 entries; the cap of 2^24 is reached
  // at about 3.2 GB.
  return static_cast<std::size_t>(std::min(bytes / 200, kMaxReserved));
}

std::size_t ClearTables(AddressTable& addresses, BindingTable& bindings, LeaseFileFacts& facts, bool regular,
                        std::int64_t size) {
  // A file that is not regular, or has no positive size, reserves nothing.
  const std::size_t expected = regular && size > 0 ? ExpectedBlocks(static_cast<std::uint64_t>(size)) : 0;
  addresses.Clear(expected);
  bindings.Clear();
  facts = LeaseFileFacts{};
  facts.size_bytes = size;
  return expected;
}

StretchRead ReadStretch(int fd, const Stretch& stretch, const StretchInto& into, LineSplitter& lines,
                        BlockReader& blocks) {
  StretchRead out;
  LeaseArena arena =
      stretch.go_on ? LeaseArena(*into.set, *into.spare, stretch.go_on->arena_at) : LeaseArena(*into.set, *into.spare);
  if (stretch.go_on) {
    blocks.Continue(arena, *into.addresses, *into.bindings, *into.facts, stretch.go_on->byte_order_seen);
  } else {
    blocks.Begin(arena, *into.addresses, *into.bindings, *into.facts);
  }
  // The splitter calls this with the offset where its whole lines end; it snapshots the resume
  // point, record count, table additions, a copy of the facts and the binding table's DHCPv6
  // state.
  const auto note = [&](std::uint64_t whole_lines_end) {
    out.whole_lines = WholeLines{true,
                                 blocks.ResumeFrom(whole_lines_end),
                                 into.set->leases.size(),
                                 blocks.adds(),
                                 *into.facts,
                                 {into.bindings->ia_blocks(), into.bindings->byte_order(), blocks.byte_order_seen()}};
  };
  const auto split = [&](auto&& on_line) {
    return stretch.note_whole_lines ? lines.SplitRange(fd, stretch.from, stretch.length, on_line, note)
                                    : lines.SplitRange(fd, stretch.from, stretch.length, on_line, [](std::uint64_t) {});
  };
  if (stretch.stop_at_v6) {
    // A DHCPv6 block makes the file one to read in one pass: stop there rather than read on.
    out.end =
        split([&](std::string_view line) { return blocks.Line(line, lines.OffsetOf(line)) && !blocks.InIaBlock(); });
  } else {
    out.end = split([&](std::string_view line) { return blocks.Line(line, lines.OffsetOf(line)); });
  }
  // End finishes any open block before the arena position is read, so that position covers the
  // last block's records.
  blocks.End();
  out.arena_at = arena.position();
  return out;
}

}  // namespace collector
