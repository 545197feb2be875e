/*
 * Renders the pool table as terminal text. First come one line per failover peer and a line about
 * the lease file and read errors, then a header row and one row per pool. All cells are built as
 * strings first, so that each column's width can be measured in characters before any padding.
 * Names are left-aligned and figures right-aligned, two spaces apart.
 */
#include "pools/text_table.hpp"

#include <array>
#include <vector>

#include <fmt/format.h>

namespace pools {
namespace {

// Columns line up by characters, not bytes: names may be UTF-8.
std::size_t Width(std::string_view text) {
  std::size_t n = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so the two-byte "é" counts
  // as one column.
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Control characters would break the lines; they show as '?'.
std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Tab and newline are included in this range, so they also become '?'.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

}  // namespace

std::string RenderText(const PoolTable& table) {
  std::string out;
  for (const FailoverRow& p : table.failover) {
    out += fmt::format("Failover peer {}: {}{}{}\n", Printable(p.peer), p.role.empty() ? "role unknown" : p.role,
                       p.my_state.empty() ? "" : ", state " + Printable(p.my_state),
                       p.partner_state.empty() ? "" : ", partner " + Printable(p.partner_state));
  }
  if (const auto age = table.LeaseFileAge()) {
    // The age is rounded to whole seconds.
    out += fmt::format("Lease file changed {:.0f} s ago", *age);
  } else {
    out += "Lease file not read";
  }
  out += fmt::format("; read errors: {}{}\n\n", CountText(table.read_errors),
                     table.last_read_failed ? " (the last read failed)" : "");

  // The header below and every pool row hold exactly these ten cells, in the same order.
  constexpr std::size_t kColumns = 10;
  using Line = std::array<std::string, kColumns>;
  std::vector<Line> lines;
  lines.push_back(
      {"POOL", "SHARED NETWORK", "TYPE", "SIZE", "USED", "FREE", "PEER FREE", "BACKUP", "ABANDONED", "USED %"});
  for (const PoolRow& r : table.rows) {
    lines.push_back({Printable(r.pool), Printable(r.shared_network), r.type, CountText(r.size), CountText(r.used),
                     CountText(r.free), r.peer_free ? CountText(*r.peer_free) : "-", CountText(r.backup),
                     CountText(r.abandoned), fmt::format("{:.1f}", UsedPercent(r))});
  }
  std::array<std::size_t, kColumns> widths{};
  for (const Line& l : lines) {
    for (std::size_t c = 0; c < kColumns; ++c) widths[c] = std::max(widths[c], Width(l[c]));
  }
  for (const Line& l : lines) {
    std::string line;
    for (std::size_t c = 0; c < kColumns; ++c) {
      // widths[c] is the maximum over every line, header included, so this subtraction cannot go
      // below zero.
      const std::string pad(widths[c] - Width(l[c]), ' ');
      // Names to the left, figures to the right.
      line += c < 3 ? l[c] + pad : pad + l[c];
      if (c + 1 < kColumns) line += "  ";
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  // The header is still printed above this note.
  if (table.rows.empty()) out += "(no pools are counted)\n";
  return out;
}

}  // namespace pools
