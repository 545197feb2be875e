// Assembles the lines of a DHCPv6 lease file into IA blocks and their bindings:
//
//   ia-na "IAID_DUID" {            (ia-ta, ia-pd alike)
//     cltt 2 2026/12/15 12:42:52;
//     iaaddr 2001:db8::100 {       (iaprefix 2001:db8:100::/56 { in an ia-pd)
//       binding state active;
//       preferred-life 300;
//       max-life 600;
//       ends 2 2026/12/15 12:52:52;   (also "epoch N" and "never")
//       set ddns-fwd-name = "...";
//     }
//   }
//
// Lines come trimmed of white space at both ends. When an IA block closes, each of its entries gives
// its binding the entry's state: the value of the last "binding state" line, else active; an active
// entry keeps its end (none, or one that does not read, counts as long past). Braces nest: a block
// inside an entry (or an IA) that is neither is passed over. An IA block without its closing line
// (cut off by the next IA header or lease block, or still open at the end) is skipped whole and
// counted as unterminated; an entry whose address does not read, or that is of the wrong kind for
// its IA (an iaprefix in an ia-na), as bad_address; one with a binding state that is none of the
// nine, or without its ';', as bad_state.
//
// Outside IA blocks it reads the `authoring-byte-order` line (the first one counts); `server-duid`
// and every other line there are ignored.
//
// An IA block is counted in the table when it ends (closed or cut off) and its bindings are handed
// over only then, so that a read that picks up at the line opening a block still open finds the
// table as it was there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "collector/binding_table.hpp"
#include "collector/instant.hpp"
#include "collector/lease_events.hpp"
#include "collector/lease_file_facts.hpp"

namespace collector {

class IaBlockReader {
 public:
  // Starts a read: no block is open; bindings go to table, skipped blocks are counted in skipped.
  void Begin(BindingTable& table, SkippedBlocks& skipped) noexcept;
  // As Begin, for a read that picks up where no block was open in an earlier read of the same file;
  // byte_order_seen says whether the lines before named the byte order.
  void Continue(BindingTable& table, SkippedBlocks& skipped, bool byte_order_seen) noexcept;

  // Whether an IA block is open, so that every line outside lease blocks is its own.
  [[nodiscard]] bool open() const noexcept { return depth_ > 0; }
  // Bindings handed to the table since Begin or Continue.
  [[nodiscard]] std::uint64_t adds() const noexcept { return adds_; }
  [[nodiscard]] bool byte_order_seen() const noexcept { return byte_order_seen_; }

  // One trimmed line from outside lease blocks. True when it opened an IA block.
  bool Line(std::string_view line);

  // A lease block begins: an open IA block ends without its closing line.
  void CutOff() noexcept;

  // No more lines.
  void End() noexcept;

  // Where the bindings handed to the table are noted too, in file order; null for nowhere.
  void set_journal(std::vector<V6Observed>* journal) noexcept { journal_ = journal; }

 private:
  static constexpr std::uint8_t kNoState = 0, kBadState = 0xFF;

  // One iaaddr or iaprefix entry of the open IA block.
  struct Entry {
    BindingKey key;
    bool good_address = false;
    std::uint8_t state = kNoState;  // kNoState, kBadState, or an AddressState + 1
    Instant ends;
  };

  bool OpenIa(std::string_view line);
  void OpenEntry(std::string_view line, bool prefix);
  void EntryLine(std::string_view line) noexcept;
  void CloseIa();

  BindingTable* table_ = nullptr;
  SkippedBlocks* skipped_ = nullptr;
  bool byte_order_seen_ = false;
  std::uint64_t adds_ = 0;
  // 0: outside; 1: in an IA block; 2 and more: inside a block of it.
  std::uint32_t depth_ = 0;
  bool in_entry_ = false;  // depth 2 is an entry of the IA
  IaType type_ = IaType::kNa;
  std::string key_;             // the open IA's key, as written
  std::vector<Entry> entries_;  // the open IA's entries closed so far
  Entry entry_;                 // the open entry
  std::vector<V6Observed>* journal_ = nullptr;
};

}  // namespace collector
