// A read from the start cut into parts that threads read at once, then joined in file order.
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "collector/dhcpd_info.hpp"
#include "collector/read_cuts.hpp"

namespace collector {
namespace {

constexpr std::size_t kMostParts = 8;

}  // namespace

// What one part reads into. The first part reads into the store's own set, tables and facts, so
// that a file read in parts costs no more memory than one read in one pass but for the later
// parts' lists until they are joined.
struct DHCPDInfo::ReadPart {
  std::uint64_t from = 0;
  std::uint64_t length = 0;  // the last part's runs to the end of the file, however far it grew
  LineSplitter own_lines;
  BlockReader own_blocks;
  LeaseSet own_set;
  std::vector<std::unique_ptr<char[]>> own_spare;
  AddressTable own_addresses;
  BindingTable own_bindings;
  LeaseFileFacts own_facts;
  LineSplitter* lines = &own_lines;
  BlockReader* blocks = &own_blocks;
  LeaseSet* set = &own_set;
  std::vector<std::unique_ptr<char[]>>* spare = &own_spare;
  AddressTable* addresses = &own_addresses;
  BindingTable* bindings = &own_bindings;
  LeaseFileFacts* facts = &own_facts;

  LineSplitter::End end = LineSplitter::End::kReadError;
  bool threw = false;
  LeaseArena::Position arena_at;
  WholeLines whole_lines;  // the last part's

  void Read(int fd, bool last) noexcept {
    try {
      LeaseArena arena(*set, *spare);
      blocks->Begin(arena, *addresses, *bindings, *facts);
      // A DHCPv6 block makes the file one to read in one pass: stop there rather than read on.
      const auto on_line = [this](std::string_view line) {
        return blocks->Line(line, lines->OffsetOf(line)) && !blocks->InIaBlock();
      };
      if (last) {
        end = lines->SplitRange(fd, from, UINT64_MAX, on_line, [&](std::uint64_t whole_lines_end) {
          whole_lines = WholeLinesAt(whole_lines_end, *blocks, *set, *bindings, *facts);
        });
      } else {
        end = lines->SplitRange(fd, from, length, on_line, [](std::uint64_t) {});
      }
      blocks->End();
      arena_at = arena.position();
    } catch (...) {
      // Out of memory, most likely: the file is read again in one pass, which meets it as usual.
      threw = true;
    }
  }

  // Read to its end, without DHCPv6 blocks (whose keys a part reads by a byte order that may be
  // named before it; a part stops at one). dhcpd names the byte order in DHCPv4 files too: the
  // first part to see it gives it to the whole file when joined.
  [[nodiscard]] bool Whole() const noexcept {
    return !threw && end == LineSplitter::End::kEndOfFile && bindings->ia_blocks() == 0;
  }
};

std::optional<DHCPDInfo::PartsRead> DHCPDInfo::ReadInParts(const int fd, const struct stat& st, LeaseSet& set) {
  const std::size_t most = read_parts_.max_parts != 0 ? read_parts_.max_parts
                                                      : std::min<std::size_t>(UsableProcessors(), kMostParts);
  const std::uint64_t min_part = std::max<std::uint64_t>(read_parts_.min_part_bytes, 1);
  if (!S_ISREG(st.st_mode) || st.st_size <= 0 || most < 2) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size / min_part < 2) return std::nullopt;
  const std::vector<std::uint64_t> cuts =
      LeaseHeaderCuts(fd, size, static_cast<std::size_t>(std::min<std::uint64_t>(most, size / min_part)));
  if (cuts.empty()) return std::nullopt;

  std::vector<std::unique_ptr<ReadPart>> parts;
  const std::size_t spare_total = spare_chunks_.size();
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    auto part = std::make_unique<ReadPart>();
    part->from = i == 0 ? 0 : cuts[i - 1];
    part->length = i < cuts.size() ? cuts[i] - part->from : 0;
    if (i == 0) {
      part->lines = &lines_;
      part->blocks = &blocks_;
      part->set = &set;
      part->spare = &spare_chunks_;
      part->addresses = &addresses_;
      part->bindings = &bindings_;
      part->facts = &facts_;
    } else {
      const std::uint64_t bytes = i < cuts.size() ? part->length : size - part->from;
      part->own_set.leases.reserve(ExpectedBlocks(bytes));
      part->own_addresses.Clear(ExpectedBlocks(bytes));
      // A share of the last read's chunks, as many as its bytes call for: fresh memory would cost
      // a page fault for every page of the records.
      const auto share = static_cast<std::size_t>(static_cast<double>(spare_total) * static_cast<double>(bytes) /
                                                  static_cast<double>(size));
      for (std::size_t n = 0; n < share && !spare_chunks_.empty(); ++n) {
        part->own_spare.push_back(std::move(spare_chunks_.back()));
        spare_chunks_.pop_back();
      }
    }
    parts.push_back(std::move(part));
  }

  const std::size_t last = parts.size() - 1;
  std::vector<std::thread> threads;
  std::vector<std::size_t> here;  // parts no thread could be had for: read on this one after the first
  threads.reserve(last);
  here.reserve(last);
  for (std::size_t i = 1; i <= last; ++i) {
    try {
      threads.emplace_back([&parts, fd, i, last] { parts[i]->Read(fd, i == last); });
    } catch (...) {
      here.push_back(i);  // no thread to be had (nor the memory to start one)
    }
  }
  parts[0]->Read(fd, false);
  for (const std::size_t i : here) parts[i]->Read(fd, i == last);
  for (std::thread& t : threads) t.join();

  const bool whole = std::all_of(parts.begin(), parts.end(), [](const auto& p) { return p->Whole(); });
  if (!whole) {
    // Back to where StartRead left things, keeping the chunks for the read in one pass.
    for (const auto& p : parts) {
      for (auto& chunk : p->set->chunks) spare_chunks_.push_back(std::move(chunk));
      if (p->spare != &spare_chunks_) {
        for (auto& chunk : *p->spare) spare_chunks_.push_back(std::move(chunk));
      }
    }
    set.chunks.clear();
    set.large.clear();
    set.leases.clear();
    ClearTables(st);
    return std::nullopt;
  }

  PartsRead read;
  bool byte_order_seen = parts[0]->blocks->byte_order_seen();
  for (std::size_t i = 1; i <= last; ++i) {
    ReadPart& p = *parts[i];
    if (i == last) {
      // The resume point's records, facts and byte order count those of the parts before.
      whole_lines_ = std::move(p.whole_lines);
      whole_lines_.records += set.leases.size();
      LeaseFileFacts before = facts_;
      AppendFacts(before, whole_lines_.facts);
      whole_lines_.facts = std::move(before);
      if (byte_order_seen) whole_lines_.v6 = {0, bindings_.byte_order(), true};
    }
    if (!byte_order_seen && p.blocks->byte_order_seen()) {
      byte_order_seen = true;
      bindings_.set_byte_order(p.own_bindings.byte_order());
    }
    set.leases.insert(set.leases.end(), p.own_set.leases.begin(), p.own_set.leases.end());
    p.own_set.leases = {};
    for (auto& chunk : p.own_set.chunks) set.chunks.push_back(std::move(chunk));
    for (auto& chunk : p.own_set.large) set.large.push_back(std::move(chunk));
    addresses_.Append(p.own_addresses);
    p.own_addresses = AddressTable{};
    AppendFacts(facts_, p.own_facts);
    if (i < last && p.lines->bytes_read() != p.length) read.short_part = true;
  }
  // Chunks are only ever added at the end of a set, so the last part's place in its last chunk is
  // where a later read goes on.
  read.arena_at = parts[last]->arena_at;
  read.end = parts[last]->from + parts[last]->lines->bytes_read();
  read.adds = parts[last]->blocks->adds();
  if (parts[0]->lines->bytes_read() != parts[0]->length) read.short_part = true;
  return read;
}

}  // namespace collector
