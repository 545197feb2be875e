// A read from the start cut into parts that threads read at once, then joined in file order.
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "collector/lease_reader.hpp"
#include "collector/read_cuts.hpp"
#include "collector/read_stretch.hpp"

namespace collector {
namespace {

constexpr std::size_t kMostParts = 8;

// One part: a stretch and what reading it gave. The first part reads into the snapshot's own set,
// tables and facts, so that a file read in parts costs no more memory than one read in one pass
// but for the later parts' lists until they are joined.
struct Part {
  Stretch stretch;
  LineSplitter own_lines;
  BlockReader own_blocks;
  LeaseSet own_set;
  std::vector<std::unique_ptr<char[]>> own_spare;
  AddressTable own_addresses;
  BindingTable own_bindings;
  LeaseFileFacts own_facts;
  ReadJournal own_journal;
  LineSplitter* lines = &own_lines;
  BlockReader* blocks = &own_blocks;
  StretchInto into{&own_set, &own_spare, &own_addresses, &own_bindings, &own_facts};

  StretchRead read;
  bool threw = false;

  void Read(int fd) noexcept {
    try {
      read = ReadStretch(fd, stretch, into, *lines, *blocks);
    } catch (...) {
      // Out of memory, most likely: the file is read again in one pass, which meets it as usual.
      threw = true;
    }
  }

  // Read to its end, without DHCPv6 blocks (whose keys a part reads by a byte order that may be
  // named before it; a part stops at one). dhcpd names the byte order in DHCPv4 files too: the
  // first part to see it gives it to the whole file when joined.
  [[nodiscard]] bool Whole() const noexcept {
    return !threw && read.end == LineSplitter::End::kEndOfFile && into.bindings->ia_blocks() == 0;
  }
};

}  // namespace

std::optional<PartsRead> LeaseFileReader::ReadInParts(const int fd, const struct stat& st, LeaseSnapshot& into) {
  const ReadParts& settings = settings_.parts;
  const std::size_t most =
      settings.max_parts != 0 ? settings.max_parts : std::min<std::size_t>(UsableProcessors(), kMostParts);
  const std::uint64_t min_part = std::max<std::uint64_t>(settings.min_part_bytes, 1);
  if (!S_ISREG(st.st_mode) || st.st_size <= 0 || most < 2) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size / min_part < 2) return std::nullopt;
  const std::vector<std::uint64_t> cuts =
      LeaseHeaderCuts(fd, size, static_cast<std::size_t>(std::min<std::uint64_t>(most, size / min_part)));
  if (cuts.empty()) return std::nullopt;

  std::vector<std::unique_ptr<Part>> parts;
  const std::size_t spare_total = spare_chunks_.size();
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    auto part = std::make_unique<Part>();
    const bool last = i == cuts.size();
    part->stretch.from = i == 0 ? 0 : cuts[i - 1];
    // The last part's runs to the end of the file, however far it grew.
    if (!last) part->stretch.length = cuts[i] - part->stretch.from;
    part->stretch.stop_at_v6 = true;
    part->stretch.note_whole_lines = last;
    if (i == 0) {
      part->lines = &lines_;
      part->blocks = &blocks_;
      part->into = Into(into);
    } else {
      part->own_blocks.set_journal(&part->own_journal);
      const std::uint64_t bytes = last ? size - part->stretch.from : part->stretch.length;
      part->own_journal.v4.reserve(ExpectedBlocks(bytes));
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
      threads.emplace_back([&parts, fd, i] { parts[i]->Read(fd); });
    } catch (...) {
      here.push_back(i);  // no thread to be had (nor the memory to start one)
    }
  }
  parts[0]->Read(fd);
  for (const std::size_t i : here) parts[i]->Read(fd);
  for (std::thread& t : threads) t.join();

  const bool whole = std::all_of(parts.begin(), parts.end(), [](const auto& p) { return p->Whole(); });
  if (!whole) {
    // Back to where StartRecords left things, keeping the chunks for the read in one pass.
    for (const auto& p : parts) {
      for (auto& chunk : p->into.set->chunks) spare_chunks_.push_back(std::move(chunk));
      if (p->into.spare != &spare_chunks_) {
        for (auto& chunk : *p->into.spare) spare_chunks_.push_back(std::move(chunk));
      }
    }
    LeaseSet& set = *into.records;
    set.chunks.clear();
    set.large.clear();
    set.leases.clear();
    ClearTables(into.addresses, into.bindings, into.facts, true, st.st_size);
    journal_.Clear();
    return std::nullopt;
  }

  PartsRead read;
  Reached& reached = read.reached;
  LeaseSet& set = *into.records;
  bool byte_order_seen = parts[0]->blocks->byte_order_seen();
  for (std::size_t i = 1; i <= last; ++i) {
    Part& p = *parts[i];
    if (i == last) {
      // The resume point's records, facts and byte order count those of the parts before.
      reached.whole_lines = std::move(p.read.whole_lines);
      reached.whole_lines.records += set.leases.size();
      LeaseFileFacts before = into.facts;
      AppendFacts(before, reached.whole_lines.facts);
      reached.whole_lines.facts = std::move(before);
      if (byte_order_seen) reached.whole_lines.v6 = {0, into.bindings.byte_order(), true};
    }
    if (!byte_order_seen && p.blocks->byte_order_seen()) {
      byte_order_seen = true;
      into.bindings.set_byte_order(p.own_bindings.byte_order());
    }
    set.leases.insert(set.leases.end(), p.own_set.leases.begin(), p.own_set.leases.end());
    p.own_set.leases = {};
    for (auto& chunk : p.own_set.chunks) set.chunks.push_back(std::move(chunk));
    for (auto& chunk : p.own_set.large) set.large.push_back(std::move(chunk));
    into.addresses.Append(p.own_addresses);
    p.own_addresses = AddressTable{};
    journal_.v4_parts.push_back(std::move(p.own_journal.v4));
    AppendFacts(into.facts, p.own_facts);
    if (i < last && p.lines->bytes_read() != p.stretch.length) read.short_part = true;
  }
  // Chunks are only ever added at the end of a set, so the last part's place in its last chunk is
  // where a later read goes on.
  reached.arena_at = parts[last]->read.arena_at;
  reached.end = parts[last]->stretch.from + parts[last]->lines->bytes_read();
  reached.adds = parts[last]->blocks->adds();
  if (parts[0]->lines->bytes_read() != parts[0]->stretch.length) read.short_part = true;
  return read;
}

}  // namespace collector
