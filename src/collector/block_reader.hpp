// Assembles the lines of a lease file into lease blocks. A line that begins with "lease" (after
// leading white space) opens a block; the first line inside it that is exactly "}" closes it; a
// header line while a block is open ends that block without its closing line. Lines are trimmed of
// Unicode white space at both ends and a block's lines are joined with one blank.
//
// Every block becomes a record, closed or not. A closed block whose header names an IPv4 address
// also gives that address its state in the per-address table: the value of the last "binding
// state" statement that begins one of its lines (so never "next binding state" or "rewind binding
// state"); without one, abandoned if an "abandoned;" statement begins one of its lines (the flag
// older servers write), else active. Blocks without
// a closing line, with a header address that does not read, or with an unknown state are counted
// as skipped instead.
//
// Outside lease blocks it keeps the server's version line and the last complete
// `failover peer "NAME" state { ... }` block of each peer, and hands DHCPv6 IA blocks and the file's
// byte order to an IaBlockReader (a lease block cuts off an IA block still open); every other line
// there is ignored.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "collector/address_table.hpp"
#include "collector/binding_table.hpp"
#include "collector/block_buffer.hpp"
#include "collector/ia_block_reader.hpp"
#include "collector/lease_arena.hpp"
#include "collector/lease_file_facts.hpp"
#include "collector/trim.hpp"

namespace collector {

class BlockReader {
 public:
  enum class Failure : std::uint8_t { kNone, kBlockTooLong };

  // Starts a read: no block is open; finished blocks go to arena and addresses, DHCPv6 bindings to
  // bindings, and what lies outside them to facts.
  void Begin(LeaseArena& arena, AddressTable& addresses, BindingTable& bindings, LeaseFileFacts& facts) noexcept;

  // One raw line, without its line feed. False when the read must stop; failure() says why.
  bool Line(std::string_view raw);

  // No more lines: a block still open is made a record with the lines it has (and counted as
  // unterminated). Memory kept for the next read is trimmed.
  void End();

  [[nodiscard]] Failure failure() const noexcept { return failure_; }

 private:
  // Binding states noted in the open block: none yet, one of the nine (its value + 1), or one
  // that does not read.
  static constexpr std::uint8_t kNoState = 0, kBadState = 0xFF;

  void CloseBlock(bool complete);
  void NoteBindingState(std::string_view line) noexcept;
  void OutsideLine(std::string_view line);
  void FailoverLine(std::string_view line);

  BlockBuffer block_;
  LeaseArena* arena_ = nullptr;
  AddressTable* addresses_ = nullptr;
  LeaseFileFacts* facts_ = nullptr;
  bool in_block_ = false;
  std::uint8_t line_state_ = kNoState;
  bool abandoned_line_ = false;  // an "abandoned;" statement begins one of the open block's lines
  Failure failure_ = Failure::kNone;
  // A failover state block being read, outside lease blocks.
  bool in_failover_ = false;
  FailoverPeer failover_;
  IaBlockReader ia_;
};

inline bool BlockReader::Line(std::string_view raw) {
  std::string_view line = TrimLeftSpace(raw);
  const bool header = line.size() >= 5 && std::memcmp(line.data(), "lease", 5) == 0;
  if (!header && !in_block_) {
    if (ia_.open()) {
      ia_.Line(TrimSpace(line));  // the lines of a DHCPv6 file
    } else {
      OutsideLine(line);
    }
    return true;
  }
  line = TrimSpace(line);
  if (header) {
    if (in_block_) CloseBlock(false);
    if (ia_.open()) ia_.CutOff();
    block_.Assign(line);
    in_block_ = true;
    line_state_ = kNoState;
    abandoned_line_ = false;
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
    case '}':
      if (line.size() == 1) CloseBlock(true);
      break;
    default:
      break;
  }
  return true;
}

}  // namespace collector
