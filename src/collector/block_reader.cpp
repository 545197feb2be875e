#include "collector/block_reader.hpp"

#include <algorithm>

namespace collector {
namespace {

// Keep the block buffer's memory between reads only up to this size.
constexpr std::size_t kKeptBlockCapacity = std::size_t{1} << 20;

constexpr std::string_view kVersionLine = "# This lease file was written by isc-dhcp-";

bool StartsWith(std::string_view s, std::string_view prefix) noexcept { return s.substr(0, prefix.size()) == prefix; }

// "W YYYY/MM/DD HH:MM:SS" or "epoch N", as the server writes its times.
Instant ReadTime(std::string_view text) noexcept {
  if (text == "never") return Instant::Unset();
  return ParseStatementTime(text).value_or(Instant::Unset());
}

// "S at DATE;" after "my state " or "partner state "; nothing without a state or the semicolon.
std::optional<FailoverSide> ReadFailoverSide(std::string_view rest) {
  if (rest.empty() || rest.back() != ';') return std::nullopt;
  rest.remove_suffix(1);
  const std::size_t at = rest.find(" at ");
  FailoverSide side;
  side.state = std::string(rest.substr(0, at));
  if (side.state.empty()) return std::nullopt;
  if (at != std::string_view::npos) side.since = ReadTime(rest.substr(at + 4));
  return side;
}

// "N;" in whole seconds; nothing when it does not read.
std::optional<std::int64_t> ReadSeconds(std::string_view rest) {
  if (rest.size() < 2 || rest.size() > 11 || rest.back() != ';') return std::nullopt;
  std::int64_t n = 0;
  for (const char c : rest.substr(0, rest.size() - 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

void BlockReader::Begin(LeaseArena& arena, AddressTable& addresses, BindingTable& bindings,
                        LeaseFileFacts& facts) noexcept {
  arena_ = &arena;
  addresses_ = &addresses;
  facts_ = &facts;
  ia_.Begin(bindings, facts.skipped);
  in_block_ = false;
  in_failover_ = false;
  failure_ = Failure::kNone;
  adds_ = 0;
}

void BlockReader::Continue(LeaseArena& arena, AddressTable& addresses, BindingTable& bindings, LeaseFileFacts& facts,
                           bool byte_order_seen) noexcept {
  // Nothing of the reader concerns the whole file beyond what facts holds and the byte order.
  Begin(arena, addresses, bindings, facts);
  ia_.Continue(bindings, facts.skipped, byte_order_seen);
}

void BlockReader::NoteBindingState(std::string_view line) noexcept {
  // binding state ([^;]+);
  const std::optional<AddressState> state = ParseBindingStateValue(line.substr(14));
  line_state_ = state ? static_cast<std::uint8_t>(static_cast<unsigned>(*state) + 1) : kBadState;
}

void BlockReader::CloseBlock(bool complete) {
  const Lease& lease = ParseLease(block_.view(), *arena_);
  in_block_ = false;
  SkippedBlocks& skipped = facts_->skipped;
  if (!complete) {
    ++skipped.unterminated;
    return;
  }
  const auto address = lease.IPv4();
  if (!address) {
    ++skipped.bad_address;
    return;
  }
  AddressState state;
  if (line_state_ == kBadState) {
    ++skipped.bad_state;
    return;
  } else if (line_state_ != kNoState) {
    state = static_cast<AddressState>(line_state_ - 1);
    // dhcpd 4 writes a reservation as a flag beside the state; it queues such a free or backup lease
    // apart from both shares.
    if (reserved_line_ && (state == AddressState::kFree || state == AddressState::kBackup)) {
      state = AddressState::kReserved;
    }
  } else {
    state = abandoned_line_ ? AddressState::kAbandoned : AddressState::kActive;
  }
  addresses_->Add(*address, PackedState::Of(state, lease.EndTime()));
  ++adds_;
  if (journal_ != nullptr) {
    // dhcpd knows a client by its uid when it sent one, else by its hardware address.
    const Span client = uid_.size != 0 ? uid_ : hardware_;
    journal_->v4.push_back(
        {*address, {state, lease.EndTime().UnixSeconds(), ClientId(block_.view().substr(client.at, client.size))}});
  }
}

void BlockReader::OutsideLine(std::string_view line, std::uint64_t offset) {
  if (in_failover_) {
    FailoverLine(TrimSpace(line));
    return;
  }
  if (line.empty()) return;
  if (line[0] == 'i' || line[0] == 'a') {
    if (ia_.Line(TrimSpace(line))) open_at_ = offset;
    return;
  }
  if (line[0] == '#') {
    if (facts_->server_version.empty() && StartsWith(line, kVersionLine)) {
      facts_->server_version = std::string(TrimSpace(line.substr(kVersionLine.size())));
    }
    return;
  }
  // failover peer "NAME" state {
  constexpr std::string_view kFailover = "failover peer \"";
  if (!StartsWith(line, kFailover)) return;
  line = TrimSpace(line);
  const std::size_t close = line.find('"', kFailover.size());
  if (close == std::string_view::npos || line.substr(close + 1) != " state {") return;
  failover_ = FailoverPeer{std::string(line.substr(kFailover.size(), close - kFailover.size())), {}, {}, {}};
  in_failover_ = true;
  open_at_ = offset;
}

void BlockReader::FailoverLine(std::string_view line) {
  if (line == "}") {
    in_failover_ = false;
    NoteFailoverPeer(facts_->failover, std::move(failover_));
    return;
  }
  if (StartsWith(line, "my state ")) {
    failover_.my = ReadFailoverSide(line.substr(9));
  } else if (StartsWith(line, "partner state ")) {
    failover_.partner = ReadFailoverSide(line.substr(14));
  } else if (StartsWith(line, "peer state ")) {
    failover_.partner = ReadFailoverSide(line.substr(11));
  } else if (StartsWith(line, "mclt ")) {
    failover_.mclt = ReadSeconds(line.substr(5));
  }
}

void BlockReader::End() {
  if (in_block_) CloseBlock(false);
  ia_.End();
  if (block_.capacity() > kKeptBlockCapacity) block_.Release();
  arena_ = nullptr;
  addresses_ = nullptr;
  facts_ = nullptr;
}

}  // namespace collector
