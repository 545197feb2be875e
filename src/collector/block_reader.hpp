// Assembles the lines of a lease file into lease blocks. A line that begins with "lease" (after
// leading white space) opens a block; the first line inside it that is exactly "}" closes it; a
// header line while a block is open ends that block without its closing line. Lines are trimmed of
// Unicode white space at both ends and a block's lines are joined with one blank.
//
// Every block becomes a record, closed or not. A closed block whose header names an IPv4 address
// also gives that address its state in the per-address table: the value of the last "binding
// state" statement that begins one of its lines (so never "next binding state" or "rewind binding
// state"); without one, abandoned if an "abandoned;" statement begins one of its lines (the flag
// older servers write), else active. A free or backup address whose block has a "reserved;" line is
// reserved: dhcpd keeps such a lease for its one client and hands it to nobody else. Blocks without
// a closing line, with a header address that does not read, or with an unknown state are counted
// as skipped instead.
//
// Outside lease blocks it keeps the server's version line and the last complete
// `failover peer "NAME" state { ... }` block of each peer, and hands DHCPv6 IA blocks and the file's
// byte order to an IaBlockReader (a lease block cuts off an IA block still open); every other line
// there is ignored.
//
// A read can pick up where an earlier one of the same file stopped: at the end of its lines that
// ended with a line feed, or, when a block (lease, failover or IA) was open there, at the line that
// opened it. Up to that point the earlier read's results hold as they are, and a reader started
// there (Continue) sees what it would have seen. This holds as long as nothing the reader hands out
// comes from a block before it is complete: a reader of another kind of block that joins this one
// notes the line that opens its blocks in open_at_, counts itself in Quiet() and counts its table
// entries in adds().
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "collector/address_table.hpp"
#include "collector/binding_table.hpp"
#include "collector/block_buffer.hpp"
#include "collector/ia_block_reader.hpp"
#include "collector/lease_arena.hpp"
#include "collector/lease_events.hpp"
#include "collector/lease_file_facts.hpp"
#include "collector/trim.hpp"

namespace collector {

// Whether a line, its leading white space trimmed, opens a lease block. A reader started at such a
// line goes on as one that read the lines before it (for DHCPv4 blocks), which is where a read in
// parts may cut the file.
[[nodiscard]] inline bool OpensLeaseBlock(std::string_view trimmed_left) noexcept {
  return trimmed_left.size() >= 5 && std::memcmp(trimmed_left.data(), "lease", 5) == 0;
}

class BlockReader {
 public:
  enum class Failure : std::uint8_t { kNone, kBlockTooLong };

  // Starts a read: no block is open; finished blocks go to arena and addresses, DHCPv6 bindings to
  // bindings, and what lies outside them to facts.
  void Begin(LeaseArena& arena, AddressTable& addresses, BindingTable& bindings, LeaseFileFacts& facts) noexcept;
  // As Begin, for a read that picks up at the ResumeFrom of an earlier read of the same file, with
  // that read's results as they were there; byte_order_seen says whether the lines before had
  // named the file's byte order (the first such line counts).
  void Continue(LeaseArena& arena, AddressTable& addresses, BindingTable& bindings, LeaseFileFacts& facts,
                bool byte_order_seen) noexcept;

  // One raw line, without its line feed, and its offset in the file. False when the read must
  // stop; failure() says why.
  bool Line(std::string_view raw, std::uint64_t offset);

  // Where a later read of the same file, grown, picks up, given the end of the lines so far that
  // ended with a line feed: there, or at the line that opened the block still open.
  [[nodiscard]] std::uint64_t ResumeFrom(std::uint64_t whole_lines_end) const noexcept {
    return Quiet() ? whole_lines_end : open_at_;
  }
  // Entries handed to the per-address and binding tables since Begin or Continue.
  [[nodiscard]] std::uint64_t adds() const noexcept { return adds_ + ia_.adds(); }
  // Whether a DHCPv6 IA block is open.
  [[nodiscard]] bool InIaBlock() const noexcept { return ia_.open(); }
  // Whether the lines so far named the file's byte order.
  [[nodiscard]] bool byte_order_seen() const noexcept { return ia_.byte_order_seen(); }

  // No more lines: a block still open is made a record with the lines it has (and counted as
  // unterminated). Memory kept for the next read is trimmed.
  void End();

  [[nodiscard]] Failure failure() const noexcept { return failure_; }

  // Where the complete blocks that give an address or binding its state are noted too, in file
  // order, for the event counters; null (the default) for nowhere. Kept across reads.
  void set_journal(ReadJournal* journal) noexcept {
    journal_ = journal;
    ia_.set_journal(journal != nullptr ? &journal->v6 : nullptr);
  }

 private:
  // Binding states noted in the open block: none yet, one of the nine (its value + 1), or one
  // that does not read.
  static constexpr std::uint8_t kNoState = 0, kBadState = 0xFF;

  // No block of any kind is open.
  [[nodiscard]] bool Quiet() const noexcept { return !in_block_ && !in_failover_ && !ia_.open(); }
  void CloseBlock(bool complete);
  void NoteBindingState(std::string_view line) noexcept;
  void OutsideLine(std::string_view line, std::uint64_t offset);
  void FailoverLine(std::string_view line);

  BlockBuffer block_;
  LeaseArena* arena_ = nullptr;
  AddressTable* addresses_ = nullptr;
  LeaseFileFacts* facts_ = nullptr;
  bool in_block_ = false;
  std::uint8_t line_state_ = kNoState;
  bool abandoned_line_ = false;  // an "abandoned;" statement begins one of the open block's lines
  bool reserved_line_ = false;   // a "reserved;" statement begins one of them
  Failure failure_ = Failure::kNone;
  // A failover state block being read, outside lease blocks.
  bool in_failover_ = false;
  FailoverPeer failover_;
  IaBlockReader ia_;
  std::uint64_t open_at_ = 0;  // offset of the line that opened the block open now
  std::uint64_t adds_ = 0;
  ReadJournal* journal_ = nullptr;
  // Where the open block's last uid and hardware values lie in its text, when noted (size 0:
  // none). Only the one that names the client is hashed, once the block is complete.
  struct Span {
    std::size_t at = 0;
    std::size_t size = 0;
  };
  Span uid_;
  Span hardware_;
};

inline bool BlockReader::Line(std::string_view raw, std::uint64_t offset) {
  std::string_view line = TrimLeftSpace(raw);
  const bool header = OpensLeaseBlock(line);
  if (!header && !in_block_) {
    if (ia_.open()) {
      // The lines of a DHCPv6 file; a header there cuts the open IA block off and opens another.
      if (ia_.Line(TrimSpace(line))) open_at_ = offset;
    } else {
      OutsideLine(line, offset);
    }
    return true;
  }
  line = TrimSpace(line);
  if (header) {
    if (in_block_) CloseBlock(false);
    if (ia_.open()) ia_.CutOff();
    block_.Assign(line);
    in_block_ = true;
    open_at_ = offset;
    line_state_ = kNoState;
    abandoned_line_ = false;
    reserved_line_ = false;
    uid_ = {};
    hardware_ = {};
    in_failover_ = false;
    return true;
  }
  // Record texts are sized in 32 bits.
  if (block_.size() + 1 + line.size() > UINT32_MAX) {
    failure_ = Failure::kBlockTooLong;
    return false;
  }
  block_.AppendLine(line);
  if (line.empty()) return true;
  switch (line[0]) {
    case 'b':
      if (line.size() >= 14 && std::memcmp(line.data(), "binding state ", 14) == 0) NoteBindingState(line);
      break;
    case 'a':
      if (line.size() >= 10 && std::memcmp(line.data(), "abandoned;", 10) == 0) abandoned_line_ = true;
      break;
    case 'r':
      if (line.size() >= 9 && std::memcmp(line.data(), "reserved;", 9) == 0) reserved_line_ = true;
      break;
    case 'u':
      if (journal_ != nullptr && line.size() >= 4 && std::memcmp(line.data(), "uid ", 4) == 0) {
        uid_ = {block_.size() - line.size() + 4, line.size() - 4};
      }
      break;
    case 'h':
      if (journal_ != nullptr && line.size() >= 9 && std::memcmp(line.data(), "hardware ", 9) == 0) {
        hardware_ = {block_.size() - line.size() + 9, line.size() - 9};
      }
      break;
    case '}':
      if (line.size() == 1) CloseBlock(true);
      break;
    default: break;
  }
  return true;
}

}  // namespace collector
