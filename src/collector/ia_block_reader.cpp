/*
 * Turns trimmed lease-file lines into BindingTable entries one IA block at a time, steering by a
 * brace depth counter. Line dispatches each line on its first byte and the current depth: OpenIa
 * and OpenEntry start blocks, EntryLine notes the open entry's state and end, and CloseIa hands
 * the collected entries to the table. Begin or Continue must come before any line, and End after
 * the last one; CutOff ends an open block that lost its closing line. Entries are held until their
 * block closes, so a block that never closes adds nothing to the table.
 */
#include "collector/ia_block_reader.hpp"

#include <cstring>

#include "base/ip_address.hpp"
#include "collector/ia_key.hpp"

namespace collector {
namespace {

// Against a literal, so that the comparison is of a fixed length and needs no call.
template <std::size_t N>
bool StartsWith(std::string_view s, const char (&prefix)[N]) noexcept {
  // N - 1 leaves out the literal's terminating NUL.
  return s.size() >= N - 1 && std::memcmp(s.data(), prefix, N - 1) == 0;
}

// "ia-na KEY {", "ia-ta KEY {", "ia-pd KEY {": the type and the key's text.
bool ReadHeader(std::string_view line, IaType& type, std::string_view& key) {
  // The size check makes line[5] exist; it must be the space after the two-letter kind, as in
  // "ia-na ".
  if (!StartsWith(line, "ia-") || line.size() < 6 || line[5] != ' ') return false;
  const std::string_view kind = line.substr(3, 2);
  if (kind == "na") {
    type = IaType::kNa;
  } else if (kind == "ta") {
    type = IaType::kTa;
  } else if (kind == "pd") {
    type = IaType::kPd;
  } else {
    return false;
  }
  const std::string_view text = line.substr(6);
  const std::size_t length = IaKeyLength(text);
  // The key must be followed by exactly " {": for the text "ab" {, the length is 4 and the rest is
  // " {".
  if (length == 0 || text.substr(length) != " {") return false;
  key = text.substr(0, length);
  return true;
}

// A prefix length of one to three digits, at most 128.
std::optional<std::uint8_t> ReadPrefixLength(std::string_view s) noexcept {
  // Leading zeros count toward the three digits, so "007" gives 7 and "0128" is refused.
  if (s.empty() || s.size() > 3) return std::nullopt;
  unsigned v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 128) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

bool HostBitsClear(const std::array<std::uint8_t, 16>& a, unsigned prefix) noexcept {
  for (unsigned i = 0; i < 16; ++i) {
    // keep is how many bits of byte i lie inside the prefix. For /60 at i = 7, keep is 4, the mask
    // is 0xF0, and the low nibble must be zero; at i = 8, keep is -4, so the whole byte must be
    // zero.
    const int keep = static_cast<int>(prefix) - static_cast<int>(i * 8);
    const auto mask = static_cast<std::uint8_t>(keep >= 8 ? 0xFF : keep <= 0 ? 0 : 0xFF << (8 - keep));
    // The & 0xFF drops the high bits that ~mask gains when it is promoted to int.
    if ((a[i] & ~mask & 0xFF) != 0) return false;
  }
  return true;
}

}  // namespace

void IaBlockReader::Begin(BindingTable& table, SkippedBlocks& skipped) noexcept {
  table_ = &table;
  skipped_ = &skipped;
  byte_order_seen_ = false;
  depth_ = 0;
  in_entry_ = false;
  entries_.clear();
  adds_ = 0;
}

void IaBlockReader::Continue(BindingTable& table, SkippedBlocks& skipped, bool byte_order_seen) noexcept {
  Begin(table, skipped);
  // Continue keeps whether an earlier read already saw the byte order, so a later line cannot
  // replace it.
  byte_order_seen_ = byte_order_seen;
}

bool IaBlockReader::Line(std::string_view line) {
  if (line.empty()) return false;
  const char first = line[0];
  if (depth_ == 0) {
    if (first == 'i') return OpenIa(line);
    if (first == 'a' && !byte_order_seen_ && StartsWith(line, "authoring-byte-order ")) {
      // 21 is the length of "authoring-byte-order ". A value that does not read leaves
      // byte_order_seen_ false, so a later valid line still counts.
      const std::string_view order = line.substr(21);
      if (order == "little-endian;" || order == "big-endian;") {
        table_->set_byte_order(order[0] == 'l' ? std::endian::little : std::endian::big);
        byte_order_seen_ = true;
      }
    }
    return false;
  }
  if (first == '}') {
    if (line.size() > 1) return false;  // "} else {" and the like: the depth stays
    // A bare brace at depth 1 closes the IA block, at depth 2 it closes the open entry, and deeper
    // it closes a nested block that was passed over.
    if (depth_ == 1) {
      CloseIa();
      return false;
    }
    if (depth_ == 2 && in_entry_) {
      entries_.push_back(entry_);
      in_entry_ = false;
    }
    --depth_;
    return false;
  }
  if (line.back() == '{') {
    if (first == 'i') {
      // iaaddr and iaprefix open an entry only directly inside the IA; deeper they are plain
      // nested blocks.
      if (depth_ == 1 && StartsWith(line, "iaaddr ")) {
        OpenEntry(line.substr(7), false);
        return false;
      }
      if (depth_ == 1 && StartsWith(line, "iaprefix ")) {
        OpenEntry(line.substr(9), true);
        return false;
      }
      // An IA header at any depth cuts the open block off and starts the new one; any other line
      // ending in '{' opens a nested block that is passed over.
      if (OpenIa(line)) return true;
    }
    ++depth_;
    return false;
  }
  // Only lines directly inside the entry are read; lines in blocks nested within it are ignored.
  if (in_entry_ && depth_ == 2) EntryLine(line);
  return false;
}

bool IaBlockReader::OpenIa(std::string_view line) {
  IaType type{};
  std::string_view key;
  // An open block is cut off only by a header that reads.
  if (!ReadHeader(line, type, key)) return false;
  // CutOff runs before key_ and type_ change, so the old block is counted as unterminated.
  CutOff();
  key_.assign(key);
  type_ = type;
  depth_ = 1;
  return true;
}

void IaBlockReader::OpenEntry(std::string_view text, bool prefix) {
  // The entry opens even when its header does not read, so its lines and closing brace are still
  // consumed; good_address stays false and CloseIa counts it as bad_address.
  entry_ = Entry{};
  depth_ = 2;
  in_entry_ = true;
  if (text.size() < 2 || text.substr(text.size() - 2) != " {") return;
  text.remove_suffix(2);
  // An entry of the wrong kind for its IA, such as an iaaddr in an ia-pd, stays a bad address.
  if (prefix != (type_ == IaType::kPd)) return;
  std::uint8_t length = 128;
  if (prefix) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return;
    const auto l = ReadPrefixLength(text.substr(slash + 1));
    if (!l) return;
    length = *l;
    text = text.substr(0, slash);
  }
  // Text without a ':' is refused before parsing, so only IPv6-style text reaches ParseIP.
  if (text.find(':') == std::string_view::npos) return;
  const std::optional<base::IPAddress> a = base::ParseIP(text);
  if (!a || (prefix && !HostBitsClear(a->bytes, length))) return;
  entry_.key = BindingKey::Of(type_, a->bytes, length);
  entry_.good_address = true;
}

void IaBlockReader::EntryLine(std::string_view line) noexcept {
  switch (line[0]) {
    case 'b':
      if (StartsWith(line, "binding state ")) {
        const std::optional<AddressState> state = ParseBindingStateValue(line.substr(14));
        // The state is stored plus one so that 0 still means no line was seen; the last binding
        // state line of an entry wins.
        entry_.state = state ? static_cast<std::uint8_t>(static_cast<unsigned>(*state) + 1) : kBadState;
      }
      break;
    case 'e':
      if (StartsWith(line, "ends ") && line.back() == ';') {
        // The substring drops "ends " and the ';'. A time that does not read becomes Unset, which
        // lies before every current time.
        entry_.ends = ParseStatementTime(line.substr(5, line.size() - 6)).value_or(Instant::Unset());
      }
      break;
    default: break;
  }
}

void IaBlockReader::CloseIa() {
  depth_ = 0;
  in_entry_ = false;
  table_->CountIaBlock();
  bool keyed = false;
  std::uint32_t client = 0;
  // The client id is only worked out when there is a journal to fill.
  const std::uint64_t client_id = journal_ != nullptr ? ClientId(key_) : 0;
  for (const Entry& e : entries_) {
    if (!e.good_address) {
      ++skipped_->bad_address;
      continue;
    }
    if (e.state == kBadState) {
      ++skipped_->bad_state;
      continue;
    }
    // An entry without a binding state line counts as active.
    const AddressState state = e.state == kNoState ? AddressState::kActive : static_cast<AddressState>(e.state - 1);
    // AddKey is called only once a good entry is found, so a block whose entries are all skipped
    // adds no key.
    if (!keyed) {
      client = table_->AddKey(key_);
      keyed = true;
    }
    table_->Add(e.key, PackedState::Of(state, e.ends), client);
    ++adds_;
    if (journal_ != nullptr) journal_->push_back({e.key, {state, e.ends.UnixSeconds(), client_id}});
  }
  entries_.clear();
}

void IaBlockReader::CutOff() noexcept {
  // With no block open, nothing is counted.
  if (depth_ == 0) return;
  table_->CountIaBlock();
  ++skipped_->unterminated;
  depth_ = 0;
  in_entry_ = false;
  entries_.clear();
}

void IaBlockReader::End() noexcept {
  CutOff();
  // After End, Begin or Continue must be called again before Line.
  table_ = nullptr;
  skipped_ = nullptr;
}

}  // namespace collector
